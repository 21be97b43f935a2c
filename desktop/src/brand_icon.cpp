/*
 * Draws the square program icon in code, with every measurement a fraction of the requested size,
 * and can encode that drawing as PNG bytes.
 */
#include "talvex/desktop/brand_icon.hpp"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

namespace talvex::desktop {

QImage brand_icon(int size) {
  QImage image(size, size, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const qreal s = size;
  p.setBrush(QColor(0x3B, 0x6E, 0xF0));
  p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);

  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(s * 0.2, s * 0.24, s * 0.6, s * 0.42), s * 0.12, s * 0.12);
  QPainterPath tail;
  tail.moveTo(s * 0.32, s * 0.6);
  tail.lineTo(s * 0.28, s * 0.8);
  tail.lineTo(s * 0.5, s * 0.64);
  tail.closeSubpath();
  p.setBrush(Qt::white);
  // United into one outline, so that their overlap is filled: at size 100 the bubble ends at y 66,
  // while the tail starts at y 60.
  p.drawPath(bubble.united(tail));
  return image;
}

QByteArray brand_icon_png(int size) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  brand_icon(size).save(&buffer, "PNG");
  return bytes;
}

}  // namespace talvex::desktop

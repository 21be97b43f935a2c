#include "shadow_image.hpp"

#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace talvex::ui {
namespace {

// Largest picture drawn: a look asked with absurd numbers must not allocate without bound.
constexpr double kLargestRadius = 256;
constexpr double kLargestBlur = 64;

}  // namespace

// One ring per half pixel of spread, at most six: finer rings draw the same.
int ShadowLook::steps() const { return std::max(1, std::min(6, static_cast<int>(std::lround(blur)))); }

// Whole pixels, so that a shadow of a box on whole pixels lies on them too.
int ShadowLook::padding() const { return static_cast<int>(std::ceil(blur / 2)); }

// Every ring's corner ends `radius` in from the box's edge.
int ShadowLook::border() const { return padding() + static_cast<int>(std::ceil(radius)); }

ShadowLook shadow_look_from(const QString& name) {
  const QStringList parts = name.split(QLatin1Char('/'));
  ShadowLook look;
  if (parts.size() != 3) return look;
  bool radius_ok = false, blur_ok = false;
  look.radius = parts[0].toDouble(&radius_ok);
  look.blur = parts[1].toDouble(&blur_ok);
  const QColor color(QLatin1Char('#') + parts[2]);
  if (!radius_ok || !blur_ok || !color.isValid() || !(look.radius >= 0 && look.radius <= kLargestRadius) ||
      !(look.blur >= 0 && look.blur <= kLargestBlur)) {
    return ShadowLook{};
  }
  look.color = color;
  return look;
}

QImage shadow_image(const ShadowLook& look) {
  if (!look.color.isValid()) return {};
  // Corners on each side and one stretched pixel between them.
  const int side = 2 * look.border() + 1;
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const int steps = look.steps();
  QColor ring = look.color;
  ring.setAlphaF(look.color.alphaF() / steps);
  painter.setBrush(ring);
  // Outermost first: each ring adds a little darkness nearer the box.
  for (int i = 0; i < steps; ++i) {
    const double spread = look.blur / 2 * (steps - i) / steps;
    const double inset = look.padding() - spread;
    painter.drawRoundedRect(QRectF(inset, inset, side - 2 * inset, side - 2 * inset), look.radius + spread,
                            look.radius + spread);
  }
  return image;
}

}  // namespace talvex::ui

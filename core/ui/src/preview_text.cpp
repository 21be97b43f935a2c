/*
 * Draws a single line of text, which elided_line lays out for the item's width and layout_ keeps
 * for painting and for the reported text and width. A new text, font or width lays it out again,
 * but only once the component is complete; until then the setters just store their values and
 * signal.
 */
#include "talvex/ui/preview_text.hpp"

#include "elided_line.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

namespace talvex::ui {

PreviewText::PreviewText(QQuickItem* parent) : QQuickPaintedItem(parent) {}

PreviewText::~PreviewText() = default;

void PreviewText::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  lay_out();
  emit text_changed();
}

void PreviewText::set_font(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  lay_out();
  emit font_changed();
}

void PreviewText::set_color(QColor color) {
  if (color == color_) return;
  color_ = color;
  // The pen takes the colour at each paint, so the layout stays valid.
  update();
  emit color_changed();
}

QString PreviewText::shown_text() const { return layout_ ? layout_->text() : QString(); }

qreal PreviewText::content_width() const { return layout_ ? layout_->lineAt(0).naturalTextWidth() : 0; }

void PreviewText::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
  // Height is left out because setImplicitHeight in lay_out can change it and lead back here.
  if (new_geometry.width() != old_geometry.width()) lay_out();
}

void PreviewText::componentComplete() {
  QQuickPaintedItem::componentComplete();
  lay_out();
}

void PreviewText::lay_out() {
  if (!isComponentComplete()) return;
  // What a Text's font leaves unset comes from the application's font, as in the Text.
  layout_ = elided_line(text_, font_.resolve(QGuiApplication::font()), width());
  setImplicitHeight(layout_->lineAt(0).height());
  update();
  emit laid_out();
}

void PreviewText::paint(QPainter* painter) {
  if (!layout_) return;
  painter->setPen(color_);
  layout_->draw(painter, {0, 0});
}

}  // namespace talvex::ui

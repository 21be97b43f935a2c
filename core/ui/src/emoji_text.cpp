#include "talvex/ui/emoji_text.hpp"

#include "emoji_clusters.hpp"
#include "grapheme_clusters.hpp"
#include "line_breaks.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace talvex::ui {

namespace {

QTextLayout* run_layout(const QString& text, const QFont& font) {
  auto* layout = new QTextLayout(text, font);
  QTextOption option;
  option.setUseDesignMetrics(true);
  option.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->beginLayout();
  layout->createLine();
  layout->endLayout();
  return layout;
}

}  // namespace

EmojiText::EmojiText(QQuickItem* parent) : QQuickPaintedItem(parent) {}

QFont EmojiText::font() const {
  QFont font = QGuiApplication::font();
  font.setPixelSize(pixel_size_);
  return font;
}

void EmojiText::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  lay_out();
  emit text_changed();
}

void EmojiText::set_pixel_size(int size) {
  if (size == pixel_size_) return;
  pixel_size_ = size;
  lay_out();
  emit pixel_size_changed();
}

void EmojiText::set_color(QColor color) {
  if (color == color_) return;
  color_ = color;
  update();
  emit color_changed();
}

void EmojiText::set_wrap_anywhere(bool anywhere) {
  if (anywhere == wrap_anywhere_) return;
  wrap_anywhere_ = anywhere;
  lay_out();
  emit wrap_anywhere_changed();
}

void EmojiText::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
  if (new_geometry.width() != laid_out_width_) lay_out();
}

void EmojiText::componentComplete() {
  QQuickPaintedItem::componentComplete();
  lay_out();
}

void EmojiText::lay_out() {
  if (!isComponentComplete()) return;
  laid_out_width_ = width();
  lines_.clear();
  const QFont text_font = font();
  LineBreaks line_breaks(text_font, laid_out_width_, wrap_anywhere_);
  QList<qsizetype> starts = line_breaks.starts(text_);
  starts.append(text_.size());
  qreal top = 0;
  qreal widest = 0;
  for (qsizetype i = 0; i + 1 < starts.size(); ++i) {
    QStringView line_text = QStringView(text_).sliced(starts[i], starts[i + 1] - starts[i]);
    // The line feed that ends a line is not drawn.
    if (!line_text.isEmpty() && (line_text.back() == u'\n' || line_text.back() == QChar::LineSeparator))
      line_text.chop(1);
    Line line;
    qreal x = 0;
    qreal ascent = 0;
    qreal descent = 0;
    qreal inked = 0;
    const auto add_run = [&](qsizetype start, qsizetype end, bool emoji) {
      if (end == start) return;
      const QString part = text_.sliced(start, end - start);
      const ClusterMetrics metrics = cluster_metrics(text_font, part);
      line.runs.append({start, end - start, x, emoji});
      ascent = std::max(ascent, metrics.ascent);
      descent = std::max(descent, metrics.descent);
      x += metrics.advance;
      if (!part.trimmed().isEmpty()) inked = x;
    };
    qsizetype run_start = 0;
    for_each_cluster(line_text, [&](qsizetype start, qsizetype end) {
      if (!is_emoji_cluster(line_text.sliced(start, end - start))) return;
      add_run(starts[i] + run_start, starts[i] + start, false);
      add_run(starts[i] + start, starts[i] + end, true);
      run_start = end;
    });
    add_run(starts[i] + run_start, starts[i] + line_text.size(), false);
    if (line.runs.isEmpty()) {
      const ClusterMetrics metrics = cluster_metrics(text_font, QStringLiteral(" "));
      ascent = metrics.ascent;
      descent = metrics.descent;
    }
    line.baseline = top + ascent;
    // As Qt's lines, whole pixels tall.
    top += std::ceil(ascent + descent);
    widest = std::max(widest, inked);
    lines_.append(line);
  }
  content_height_ = top;
  content_width_ = widest;
  setImplicitHeight(top);
  update();
  emit laid_out();
}

void EmojiText::paint(QPainter* painter) {
  const QFont text_font = font();
  const qreal ratio = painter->device()->devicePixelRatioF();
  const QPointF origin = emoji_image_origin(text_font);
  const QRectF shown = painter->clipBoundingRect().isEmpty() ? boundingRect() : painter->clipBoundingRect();
  painter->setPen(color_);
  for (const Line& line : lines_) {
    if (line.baseline + 2 * pixel_size_ < shown.top() || line.baseline - 2 * pixel_size_ > shown.bottom())
      continue;
    for (const Run& run : line.runs) {
      const QString part = text_.sliced(run.start, run.length);
      if (run.emoji) {
        const QPointF at(run.x, line.baseline);
        const QPointF phase = emoji_phase(at);
        painter->drawImage(QPointF(std::floor(at.x()), std::floor(at.y())) - origin,
                           cluster_image(text_font, part, color_, ratio, phase));
      } else if (!part.trimmed().isEmpty()) {
        const std::unique_ptr<QTextLayout> layout(run_layout(part, text_font));
        layout->draw(painter, {run.x, line.baseline - layout->lineAt(0).ascent()});
      }
    }
  }
}

}  // namespace talvex::ui

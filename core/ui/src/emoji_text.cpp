/*
 * An item that breaks its text into lines with LineBreaks and paints the emoji from pictures.
 * Changes to the text, size, wrapping, alignment or width lead to lay_out, which fills one of two
 * states: lines_ with runs placed here, or layout_ with placed_ when Qt has to order or align the
 * text. paint tells them apart by whether layout_ is set. Both hold offsets into text_, so a
 * change of the text must be followed by a layout before the next paint.
 */
#include "talvex/ui/emoji_text.hpp"

#include "emoji_clusters.hpp"
#include "grapheme_clusters.hpp"
#include "line_breaks.hpp"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace talvex::ui {

namespace {

// A character that the bidirectional algorithm treats as it treats the cluster: by its first
// code point's class (emoji are neutral, flags left to right, keycaps numbers).
QChar stand_in(QStringView cluster) {
  // The result is a single UTF-16 unit, so an emoji of any length takes one index in the copy that
  // lay_out_by_qt builds. An empty cluster reads as code point 0.
  const char32_t first = QStringView(cluster).toUcs4().value(0);
  switch (QChar::direction(first)) {
    case QChar::DirL:
      return u'a';
    case QChar::DirEN:
      return u'0';
    case QChar::DirET:
      return u'#';
    default:
      return u'!';
  }
}

}  // namespace

EmojiText::EmojiText(QQuickItem* parent) : QQuickPaintedItem(parent) {}

EmojiText::~EmojiText() = default;

QFont EmojiText::font() const {
  QFont font = QGuiApplication::font();
  // The metrics and pictures are keyed and sized by pixelSize(), which is -1 for a font sized in
  // points.
  font.setPixelSize(pixel_size_);
  return font;
}

void EmojiText::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Laid out before the signal, so that its handlers already see the new sizes.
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
  // No layout state holds the colour, and pictures are keyed by it, so a repaint is enough.
  update();
  emit color_changed();
}

void EmojiText::set_wrap_anywhere(bool anywhere) {
  if (anywhere == wrap_anywhere_) return;
  wrap_anywhere_ = anywhere;
  lay_out();
  emit wrap_anywhere_changed();
}

void EmojiText::set_right_aligned(bool right) {
  if (right == right_aligned_) return;
  right_aligned_ = right;
  lay_out();
  emit right_aligned_changed();
}

void EmojiText::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
  // lay_out sets the implicit height, which can bring control back here with a new height. The
  // lines depend on the width alone, and comparing it with the one last used ends that loop.
  if (new_geometry.width() != laid_out_width_) lay_out();
}

void EmojiText::componentComplete() {
  QQuickPaintedItem::componentComplete();
  // Until now lay_out returned at once, so properties set during creation cost one layout
  // together.
  lay_out();
}

void EmojiText::lay_out() {
  if (!isComponentComplete()) return;
  laid_out_width_ = width();
  // The results of both paths are cleared, since a layout_ left from an earlier text would make
  // paint ignore the new lines_.
  lines_.clear();
  layout_.reset();
  placed_.clear();
  const QFont text_font = font();
  LineBreaks line_breaks(text_font, laid_out_width_, wrap_anywhere_);
  QList<qsizetype> starts = line_breaks.starts(text_);
  // The end of the text closes the last line, so line i spans starts[i] to starts[i + 1]. "ab\ncd"
  // gives 0, 3, 5, and an empty text gives 0, 0: one empty line.
  starts.append(text_.size());
  // lay_out_runs sets runs from left to right from x = 0, so right alignment and right-to-left
  // text go to Qt.
  if (right_aligned_ || has_right_to_left(text_)) {
    lay_out_by_qt(starts, text_font);
  } else {
    lay_out_runs(starts, text_font);
  }
  setImplicitHeight(content_height_);
  update();
  emit laid_out();
}

void EmojiText::lay_out_runs(const QList<qsizetype>& starts, const QFont& text_font) {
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
    // Appends a run at the current x and moves x past it. Offsets are into text_, not into the
    // line.
    const auto add_run = [&](qsizetype start, qsizetype end, bool emoji) {
      if (end == start) return;
      const QString part = text_.sliced(start, end - start);
      const bool colour = emoji && has_text_font_emoji(part, text_font);
      const ClusterMetrics metrics =
          emoji ? emoji_metrics(text_font, part, colour) : cluster_metrics(text_font, part);
      line.runs.append({start, end - start, x, emoji, colour});
      ascent = std::max(ascent, metrics.ascent);
      descent = std::max(descent, metrics.descent);
      x += metrics.advance;
      // A run of nothing but white space moves x but not inked, so spaces after a last emoji don't
      // widen the content, while those before a later run are counted with it.
      if (!part.trimmed().isEmpty()) inked = x;
    };
    qsizetype run_start = 0;
    for_each_cluster(line_text, [&](qsizetype start, qsizetype end) {
      if (!is_emoji_cluster(line_text.sliced(start, end - start))) return;
      // The text since the last emoji becomes one run, measured as a whole. "hi ", an emoji of two
      // units and "!" give runs at 0, 3 and 5.
      add_run(starts[i] + run_start, starts[i] + start, false);
      add_run(starts[i] + start, starts[i] + end, true);
      run_start = end;
    });
    add_run(starts[i] + run_start, starts[i] + line_text.size(), false);
    if (line.runs.isEmpty()) {
      // A line without runs still takes the height of a line of text.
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
  line_count_ = static_cast<int>(lines_.size());
}

// Qt lays out a copy of the text whose emoji are each one blank stand-in of the emoji's advance,
// its lines starting where the line breaker starts them; the emoji are then drawn where Qt put
// their stand-ins.
void EmojiText::lay_out_by_qt(const QList<qsizetype>& starts, const QFont& text_font) {
  QFont stand_in_font = text_font;
  stand_in_font.setPixelSize(1);
  const QFontMetricsF stand_in_metrics(stand_in_font);
  QString shown;
  shown.reserve(text_.size() + starts.size());
  QList<QTextLayout::FormatRange> stand_ins;
  // Per emoji, where its stand-in is in the copy.
  QList<qsizetype> stand_in_at;
  for (qsizetype i = 0; i + 1 < starts.size(); ++i) {
    QStringView line_text = QStringView(text_).sliced(starts[i], starts[i + 1] - starts[i]);
    // A line that the breaker wrapped ends with a line separator, as one ended by a line feed,
    // and without the spaces that hang beyond its end.
    const bool wrapped = i + 2 < starts.size() && !line_text.isEmpty() && line_text.back() != u'\n'
                         && line_text.back() != QChar::LineSeparator;
    while (wrapped && !line_text.isEmpty() && line_text.back().isSpace()) line_text.chop(1);
    for_each_cluster(line_text, [&](qsizetype start, qsizetype end) {
      const QStringView cluster = line_text.sliced(start, end - start);
      // QTextLayout starts a new line at a line separator, and with wrapping off these are what
      // divides the copy.
      if (cluster == u"\n") {
        shown += QChar::LineSeparator;
      } else if (is_emoji_cluster(cluster)) {
        const QChar blank = stand_in(cluster);
        const bool colour = has_text_font_emoji(cluster, text_font);
        QFont spaced = stand_in_font;
        // Spacing is added to the blank's own advance: for an emoji 19 wide and a blank of 0.5 it
        // is 18.5, so the text after it starts where it would after the emoji.
        spaced.setLetterSpacing(QFont::AbsoluteSpacing,
                                emoji_metrics(text_font, cluster.toString(), colour).advance
                                    - stand_in_metrics.horizontalAdvance(blank));
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(shown.size());
        range.length = 1;
        range.format.setFont(spaced);
        range.format.setForeground(Qt::transparent);
        stand_ins.append(range);
        stand_in_at.append(shown.size());
        // Grows in step with stand_in_at, so one index serves both. The position stays empty until
        // the lines are laid out.
        placed_.append({starts[i] + start, end - start, {}, colour});
        shown += blank;
      } else {
        shown += cluster;
      }
    });
    if (wrapped) shown += QChar::LineSeparator;
  }
  layout_ = std::make_unique<QTextLayout>(shown, text_font);
  QTextOption option;
  option.setUseDesignMetrics(true);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(text_.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  // Without AlignAbsolute Qt would swap left and right in a right-to-left text.
  option.setAlignment(Qt::AlignAbsolute | (right_aligned_ ? Qt::AlignRight : Qt::AlignLeft));
  layout_->setTextOption(option);
  layout_->setFormats(stand_ins);
  layout_->beginLayout();
  qreal top = 0;
  qreal widest = 0;
  qsizetype next = 0;
  for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
    line.setLineWidth(laid_out_width_);
    // The line is as tall as its text and its emoji, which Qt measured as stand-ins.
    qreal ascent = line.ascent();
    qreal descent = line.descent();
    const qsizetype line_end = line.textStart() + line.textLength();
    const qsizetype first = next;
    for (; next < stand_in_at.size() && stand_in_at[next] < line_end; ++next) {
      const Placed& emoji = placed_[next];
      const ClusterMetrics metrics = emoji_metrics(text_font, text_.sliced(emoji.start, emoji.length),
                                                   emoji.colour_font);
      ascent = std::max(ascent, metrics.ascent);
      descent = std::max(descent, metrics.descent);
    }
    // Moves the line down by what its emoji rise above its text: with ascents of 18 and 14, by 4.
    // Text and emoji then share the baseline at top + ascent.
    line.setPosition({0, top + ascent - line.ascent()});
    for (qsizetype k = first; k < next; ++k) {
      // The glyph's position is its left edge, which draw_cluster needs. A cursor before a
      // character in a right-to-left run stands at its right edge, so cursorToX is used only when
      // there is no glyph.
      const QList<QGlyphRun> runs = line.glyphRuns(static_cast<int>(stand_in_at[k]), 1);
      const qreal x = runs.isEmpty() || runs.front().positions().isEmpty()
                          ? line.cursorToX(static_cast<int>(stand_in_at[k]))
                          : runs.front().positions().front().x();
      placed_[k].at = {x, top + ascent};
    }
    top += std::ceil(ascent + descent);
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout_->endLayout();
  content_height_ = top;
  content_width_ = widest;
  line_count_ = layout_->lineCount();
}

void EmojiText::paint(QPainter* painter) {
  const QFont text_font = font();
  const QFont emoji_font = colour_font(text_font);
  // An empty clip rectangle is taken to mean that the whole item is to be painted.
  const QRectF shown = painter->clipBoundingRect().isEmpty() ? boundingRect() : painter->clipBoundingRect();
  painter->setPen(color_);
  if (!layout_) {
    paint_runs(painter, text_font, emoji_font, shown);
    return;
  }
  layout_->draw(painter, {0, 0}, {}, shown);
  for (const Placed& emoji : placed_) {
    // Skips emoji whose baseline is more than two pixel sizes outside the shown area, 30 pixels
    // for a size of 15, leaving room for their height.
    if (emoji.at.y() + 2 * pixel_size_ < shown.top() || emoji.at.y() - 2 * pixel_size_ > shown.bottom())
      continue;
    draw_cluster(painter, emoji.colour_font ? emoji_font : text_font, text_.sliced(emoji.start, emoji.length),
                 color_, emoji.at);
  }
}

void EmojiText::paint_runs(QPainter* painter, const QFont& text_font, const QFont& emoji_font,
                           const QRectF& shown) {
  for (const Line& line : lines_) {
    if (line.baseline + 2 * pixel_size_ < shown.top() || line.baseline - 2 * pixel_size_ > shown.bottom())
      continue;
    for (const Run& run : line.runs) {
      const QString part = text_.sliced(run.start, run.length);
      if (run.emoji) {
        draw_cluster(painter, run.colour_font ? emoji_font : text_font, part, color_, {run.x, line.baseline});
      } else if (!part.trimmed().isEmpty()) {
        const std::unique_ptr<QTextLayout> layout = plain_line(part, text_font);
        // The run's own ascent is taken off, not the line's, which a taller emoji may have raised.
        layout->draw(painter, {run.x, line.baseline - layout->lineAt(0).ascent()});
      }
    }
  }
}

}  // namespace talvex::ui

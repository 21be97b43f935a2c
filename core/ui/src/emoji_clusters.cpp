/*
 * Tells which clusters of a text are emoji, measures them and paints them from kept pictures. The
 * character tests decide which font a cluster needs, plain_line lays it out, and cluster_metrics
 * and cluster_image each keep their result under a key that starts with size_key. draw_cluster
 * ends the path: it splits a position into whole pixels and a phase, then places the picture
 * rendered for that phase. The key holds only the font's pixel size and first family, so fonts
 * passed in must have a pixel size set and may differ in nothing else.
 */
#include "emoji_clusters.hpp"

#include "grapheme_clusters.hpp"

#include <QCache>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

namespace talvex::ui {

namespace {

// A wide net: a symbol caught here without being an emoji is still drawn in its own font, only by
// way of a picture.
bool is_pictograph(char32_t code) {
  return (code >= 0x1F000 && code <= 0x1FAFF) || (code >= 0x2300 && code <= 0x23FF)
         || (code >= 0x2600 && code <= 0x27BF) || (code >= 0x2B00 && code <= 0x2BFF);
}

// Calls f with each code point of text, until f returns false.
template <typename F>
void for_each_code_point(QStringView text, F f) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t code = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
    {
      code = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    if (!f(code)) return;
  }
}

// colour_font puts another family first, and family() returns the first one, so the same cluster
// gets separate entries in the text font and in the colour font.
QString size_key(const QFont& font, const QString& cluster) {
  return QString::number(font.pixelSize()) + QLatin1Char(' ') + font.family() + QLatin1Char(' ') + cluster;
}

}  // namespace

bool is_emoji_cluster(QStringView cluster) {
  bool emoji = false;
  for_each_code_point(cluster, [&](char32_t code) {
    // The selector, keycap mark and joiner count by themselves because the character before them
    // may lie outside the pictograph ranges, as the digit of a keycap does.
    emoji = is_pictograph(code) || code == 0xFE0F || code == 0x20E3 || code == 0x200D;
    return !emoji;
  });
  return emoji;
}

bool has_text_font_emoji(QStringView text, const QFont& text_font) {
  // Spares a text without a selector or keycap mark the cost of resolving the raw font.
  if (!text.contains(QChar(0xFE0F)) && !text.contains(QChar(0x20E3))) return false;
  const QRawFont text_face = QRawFont::fromFont(text_font);
  bool found = false;
  char32_t previous = 0;
  for_each_code_point(text, [&](char32_t code) {
    // For a keycap of 1 the selector comes right after the digit, so previous is '1' and the
    // search ends there. The test against 0 passes over a mark that starts the text.
    found = (code == 0xFE0F || code == 0x20E3) && previous != 0 && text_face.supportsCharacter(previous);
    previous = code;
    return !found;
  });
  return found;
}

QFont colour_font(const QFont& text_font) {
  QStringList families = text_font.families();
  // Removed before it is prepended, so the family is listed once, and first, even if the text font
  // already names it.
  families.removeAll(colour_emoji_family());
  families.prepend(colour_emoji_family());
  QFont font = text_font;
  font.setFamilies(families);
  return font;
}

QList<QTextLayout::FormatRange> colour_font_formats(QStringView text, const QFont& text_font) {
  QList<QTextLayout::FormatRange> formats;
  // An empty list tells the caller that the text font alone will do; LineBreaks::advance then
  // takes its shorter path.
  if (!has_text_font_emoji(text, text_font)) return formats;
  QTextCharFormat format;
  format.setFont(colour_font(text_font));
  for_each_cluster(text, [&](qsizetype start, qsizetype end) {
    if (has_text_font_emoji(text.sliced(start, end - start), text_font))
      formats.append({static_cast<int>(start), static_cast<int>(end - start), format});
  });
  return formats;
}

bool best_drawn_by_emoji_text(QStringView text) {
  // A few emoji cost Qt less than a millisecond.
  constexpr int enough = 8;
  int emoji = 0;
  for_each_code_point(text, [&](char32_t code) {
    // Counts code points, not clusters: a family of three people joined into one emoji adds three.
    if (is_pictograph(code)) ++emoji;
    return emoji < enough;
  });
  return emoji >= enough || has_text_font_emoji(text, QGuiApplication::font());
}

bool has_right_to_left(QStringView text) {
  bool found = false;
  for_each_code_point(text, [&](char32_t code) {
    switch (QChar::direction(code)) {
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirRLI:
        found = true;
        break;
      default:
        break;
    }
    return !found;
  });
  return found;
}

std::unique_ptr<QTextLayout> plain_line(const QString& text, const QFont& font,
                                        const QList<QTextLayout::FormatRange>& formats) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  QTextOption option;
  option.setUseDesignMetrics(true);
  option.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(option);
  // The option and formats have to be in place before the line is created, since they decide its
  // glyphs and advances. Callers read lineAt(0), so one line is created even for an empty text.
  layout->setFormats(formats);
  layout->beginLayout();
  layout->createLine();
  layout->endLayout();
  return layout;
}

ClusterMetrics cluster_metrics(const QFont& font, const QString& cluster) {
  // Emoji and the runs of text between them: bounded, whatever the bodies shown.
  static QCache<QString, ClusterMetrics> known(50000);
  const QString key = size_key(font, cluster);
  if (const ClusterMetrics* found = known.object(key)) return *found;
  const std::unique_ptr<QTextLayout> layout = plain_line(cluster, font);
  const QTextLine line = layout->lineAt(0);
  const ClusterMetrics metrics{line.horizontalAdvance(), line.ascent(), line.descent()};
  // The cache owns the new object and may delete it at a later insert, so callers get a copy,
  // never a pointer into the cache.
  known.insert(key, new ClusterMetrics(metrics));
  return metrics;
}

ClusterMetrics emoji_metrics(const QFont& text_font, const QString& cluster, bool colour) {
  if (!colour) return cluster_metrics(text_font, cluster);
  ClusterMetrics metrics = cluster_metrics(colour_font(text_font), cluster);
  // A space stands for the text font's line: if the emoji's ascent is 14 and the space's 16, the
  // result is 16.
  const ClusterMetrics line = cluster_metrics(text_font, QStringLiteral(" "));
  metrics.ascent = std::max(metrics.ascent, line.ascent);
  metrics.descent = std::max(metrics.descent, line.descent);
  return metrics;
}

namespace {

// Leaves room for ink outside the cluster's advance and ascent. At 15 pixels the margin is
// ceil(7.5) = 8 and the baseline is 8 + ceil(22.5) = 31 down. Both are whole numbers, so
// draw_cluster can subtract them without moving the picture off whole logical pixels.
QPointF image_origin(const QFont& font) {
  const qreal margin = std::ceil(font.pixelSize() / 2.0);
  return {margin, margin + std::ceil(font.pixelSize() * 1.5)};
}

// The cluster drawn with its baseline at image_origin() plus phase pixels (logical) from the
// picture's top left.
QImage cluster_image(const QFont& font, const QString& cluster, QColor color, qreal pixel_ratio,
                     QPointF phase) {
  // About 2 KB a cluster at the body's size: a few thousand emoji in two colours fit.
  static QCache<QString, QImage> images(16 << 20);
  // Whatever changes the pixels must be in the key, or a picture of another colour, ratio or phase
  // would be returned.
  const QString key = size_key(font, cluster) + QLatin1Char(' ') + color.name(QColor::HexArgb)
                      + QLatin1Char(' ') + QString::number(pixel_ratio) + QLatin1Char(' ')
                      + QString::number(phase.x()) + QLatin1Char(' ') + QString::number(phase.y());
  if (const QImage* image = images.object(key)) return *image;
  const ClusterMetrics metrics = cluster_metrics(font, cluster);
  const QPointF origin = image_origin(font);
  // The same margin goes right of the advance and below the descent. At 15 pixels, an advance of
  // 18 and a descent of 4 give 34 by 43, which is 68 by 86 device pixels at a ratio of 2.
  const QSizeF size(metrics.advance + 2 * origin.x(), origin.y() + metrics.descent + origin.x());
  auto* image = new QImage((size * pixel_ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image->setDevicePixelRatio(pixel_ratio);
  image->fill(Qt::transparent);
  {
    // The block ends the painter before the image is copied and handed to the cache.
    const std::unique_ptr<QTextLayout> layout = plain_line(cluster, font);
    QPainter painter(image);
    painter.setPen(color);
    // A layout is drawn from the top of its line, so the ascent is taken off to put the baseline
    // at the origin.
    layout->draw(&painter, QPointF(origin.x(), origin.y() - layout->lineAt(0).ascent()) + phase);
  }
  // Taken before the insert, which may delete the image at once if it costs more than the whole
  // cache holds. The copy shares the pixels and keeps them alive.
  const QImage copy = *image;
  images.insert(key, image, static_cast<qsizetype>(image->sizeInBytes()));
  return copy;
}

// Whether Qt places the cluster's glyphs at fractions of a pixel across the line: it does so
// for outlines, and at the whole pixel below for colour bitmaps.
bool placed_at_fractions(const QFont& font, const QString& cluster, qreal pixel_ratio) {
  // Emoji at a few sizes: bounded.
  static QCache<QString, bool> known(50000);
  const QString key = size_key(font, cluster) + QLatin1Char(' ') + QString::number(pixel_ratio);
  if (const bool* found = known.object(key)) return *found;
  // Found by trial: if a shift of a quarter pixel leaves the picture unchanged, the glyphs snap to
  // whole pixels. Black serves for every colour, so the answer is kept without one.
  const bool fractions = cluster_image(font, cluster, Qt::black, pixel_ratio, {0, 0})
                         != cluster_image(font, cluster, Qt::black, pixel_ratio, {0.25, 0});
  known.insert(key, new bool(fractions));
  return fractions;
}

}  // namespace

void draw_cluster(QPainter* painter, const QFont& font, const QString& cluster, QColor color,
                  QPointF at) {
  const qreal ratio = painter->device()->devicePixelRatioF();
  // Qt places glyphs at the quarter of a pixel below their place across the line, and at the
  // nearest quarter down it.
  const auto quarter_below = [](qreal value) { return std::floor((value - std::floor(value)) * 4) / 4; };
  // May return 1: for 10.9 the fraction rounds to 4 quarters, and the floor of 10 plus a phase of
  // 1 gives 11. Across the line the same value gives 0.75.
  const auto quarter = [](qreal value) { return std::round((value - std::floor(value)) * 4) / 4; };
  // Without a fraction the phase across is 0, so one picture serves every place along the line.
  if (!placed_at_fractions(font, cluster, ratio)) at.setX(std::floor(at.x()));
  const QPointF phase(quarter_below(at.x()), quarter(at.y()));
  painter->drawImage(QPointF(std::floor(at.x()), std::floor(at.y())) - image_origin(font),
                     cluster_image(font, cluster, color, ratio, phase));
}

}  // namespace talvex::ui

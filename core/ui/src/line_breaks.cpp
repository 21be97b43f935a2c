/*
 * Finds where lines start by adding up the advances of words, each kept after it is first
 * measured. starts goes from one break opportunity to the next and passes a word wider than the
 * line to break_word, which goes by clusters. Both carry the width used so far and the list of
 * starts, whose last entry is the current line's. The kept advances are keyed by views, so the
 * text must outlive the object unchanged.
 */
#include "line_breaks.hpp"

#include "emoji_clusters.hpp"
#include "grapheme_clusters.hpp"

#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>

namespace talvex::ui {

namespace {

// Qt compares widths in 64ths of a pixel.
qreal to_fixed(qreal width) { return std::round(width * 64) / 64; }

bool ends_line(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

}  // namespace

qsizetype trimmed_end(QStringView text, qsizetype from, qsizetype to) {
  while (to > from && text[to - 1].isSpace()) --to;
  // For "ab  " from 0 to 4 this is 2; if all of it is white space, it is from.
  return to;
}

LineBreaks::LineBreaks(const QFont& font, qreal width, bool anywhere)
    : font_(font), metrics_(font), width_(to_fixed(width)), anywhere_(anywhere) {
  // Plain texts in the scene graph lay out with the fonts' unhinted advances.
  option_.setUseDesignMetrics(true);
  option_.setWrapMode(QTextOption::NoWrap);
}

qreal LineBreaks::advance(QStringView part) {
  // Views compare by content, so a repeated word is found wherever it stands in the text.
  auto found = advances_.constFind(part);
  if (found != advances_.constEnd()) return *found;
  const QList<QTextLayout::FormatRange> formats = colour_font_formats(part, font_);
  if (formats.isEmpty()) return *advances_.insert(part, metrics_.horizontalAdvance(part.toString(), option_));
  // The emoji on characters of the text font, in the font EmojiText draws them in.
  return *advances_.insert(part, plain_line(part.toString(), font_, formats)->lineAt(0).horizontalAdvance());
}

qreal overhang(const QFontMetricsF& metrics, QStringView part) {
  if (part.isEmpty() || part.back().isSurrogate()) return 0;
  // A right bearing is negative when the glyph reaches past its advance: -1.5 gives 1.5. Half of a
  // surrogate pair has no bearing to ask for.
  return std::max<qreal>(0, -to_fixed(metrics.rightBearing(part.back())));
}

void LineBreaks::break_word(QStringView paragraph, qsizetype from, qsizetype to, qreal& used,
                            QList<qsizetype>& out) {
  for_each_cluster(paragraph.sliced(from, to - from), [&](qsizetype start, qsizetype end) {
    const QStringView cluster = paragraph.sliced(from + start, end - start);
    const qreal width = advance(cluster);
    // A cluster that starts the line stays there however wide it is, so each line takes at least
    // one. At a width of 25 with clusters of 10, the third would reach 30 and starts a new line.
    if (!cluster.front().isSpace() && from + start > out.back()
        && used + width + overhang(metrics_, cluster) > width_) {
      out.append(from + start);
      used = 0;
    }
    used += width;
  });
}

QList<qsizetype> LineBreaks::starts(QStringView paragraph) {
  QList<qsizetype> out{0};
  if (paragraph.isEmpty()) return out;
  qreal used = 0;
  if (anywhere_) {
    break_word(paragraph, 0, paragraph.size(), used, out);
    return out;
  }
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, paragraph);
  qsizetype start = 0;
  for (qsizetype end = breaks.toNextBoundary(); end > 0; end = breaks.toNextBoundary()) {
    const qsizetype text_end = trimmed_end(paragraph, start, end);
    const QStringView word = paragraph.sliced(start, text_end - start);
    const qreal width = advance(word);
    // Trailing spaces are left out of the test: at a width of 100 with 60 used, a word of 45 moves
    // to the next line.
    if (start > out.back() && used + width + overhang(metrics_, word) > width_) {
      out.append(start);
      used = 0;
    }
    if (start == out.back() && width + overhang(metrics_, word) > width_) {
      // Leaves in used the width of the last piece, so the next word can follow on the same line.
      break_word(paragraph, start, text_end, used, out);
    } else {
      used += width;
    }
    // The spaces never break a line themselves, but the next word has to fit after them.
    if (end > text_end) used += advance(paragraph.sliced(text_end, end - text_end));
    // After a line feed that ends the text, an empty line.
    if (breaks.boundaryReasons().testFlag(QTextBoundaryFinder::MandatoryBreak)
        && (end < paragraph.size() || ends_line(paragraph.back()))) {
      out.append(end);
      used = 0;
    }
    start = end;
  }
  return out;
}

}  // namespace talvex::ui

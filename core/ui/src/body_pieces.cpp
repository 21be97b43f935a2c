#include "talvex/ui/body_pieces.hpp"

#include "emoji_clusters.hpp"
#include "line_breaks.hpp"
#include "piece_direction.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QStringView>
#include <QTextLayout>
#include <QVariantList>

namespace talvex::ui {

namespace {

// Paragraphs up to this length are measured whole; of a longer one only its start, enough to
// tell that it wraps and to estimate its lines.
constexpr qsizetype measured_length = 400;
constexpr qsizetype sampled_length = 128;

struct ParagraphWidth {
  qreal width = 0;
  bool whole = true;
};

// A paragraph measured whole is laid out as a plain text lays out a line: its width takes in
// how far its last glyph, as shaped there (an Arabic letter's final form), draws beyond its
// advance.
ParagraphWidth measure(const QFont& font, const QFontMetricsF& metrics, QStringView paragraph) {
  while (!paragraph.isEmpty() && paragraph.back().isSpace()) paragraph.chop(1);
  if (paragraph.size() <= measured_length) {
    // As EmojiText draws the emoji on characters of the text font.
    const auto layout = plain_line(paragraph.toString(), font, colour_font_formats(paragraph, font));
    return {layout->lineAt(0).naturalTextWidth(), true};
  }
  qsizetype sample = sampled_length;
  if (paragraph[sample - 1].isHighSurrogate()) --sample;
  const qreal head = metrics.horizontalAdvance(paragraph.first(sample).toString());
  return {head * static_cast<qreal>(paragraph.size()) / static_cast<qreal>(sample), false};
}

}  // namespace

bool BodyPieces::for_emoji_text(const QString& text) const { return best_drawn_by_emoji_text(text); }

bool BodyPieces::for_preview_text(const QString& text) const {
  return has_text_font_emoji(text, QGuiApplication::font());
}

QVariant BodyPieces::split(const QString& text, int piece_length, int pixel_size,
                           qreal wide_from, qreal line_width, bool wrap_anywhere) const {
  QFont font = QGuiApplication::font();
  font.setPixelSize(pixel_size);
  const QFontMetricsF metrics(font);
  QHash<QStringView, ParagraphWidth> known;

  QStringList pieces;
  QVariantList paragraphs;
  QVariantList wide;
  QVariantList continued;
  QVariantList emoji;
  QStringList shown;
  const bool right_to_left = text_input_right_to_left(text);
  qreal widest = 0;
  bool long_paragraph = false;

  qsizetype piece_start = 0;
  int piece_paragraphs = 0;
  QVariantList piece_wide;
  // The piece from start to end, cut from the paragraph from paragraph_start to paragraph_end
  // (the same span for a piece of whole paragraphs).
  const auto add_piece = [&](qsizetype start, qsizetype end, int count, const QVariantList& widths,
                            qsizetype paragraph_start, qsizetype paragraph_end) {
    pieces.append(text.sliced(start, end - start));
    emoji.append(best_drawn_by_emoji_text(pieces.back()));
    const QStringView whole(text);
    shown.append(shown_piece(pieces.back(),
                             {right_to_left, whole.sliced(paragraph_start, start - paragraph_start),
                              whole.sliced(end, paragraph_end - end)}));
    paragraphs.append(count);
    wide.append(QVariant(widths));
    continued.append(start > paragraph_start);
  };
  const auto close_piece = [&](qsizetype end) {
    add_piece(piece_start, end, piece_paragraphs, piece_wide, piece_start, end);
    piece_paragraphs = 0;
    piece_wide.clear();
  };
  // A paragraph longer than two pieces is cut where its lines start at line_width, so that its
  // pieces show the lines it has whole; each piece counts its lines as paragraphs.
  const auto cut_paragraph = [&](qsizetype start, qsizetype end) {
    LineBreaks line_breaks(font, line_width, wrap_anywhere);
    QList<qsizetype> starts = line_breaks.starts(QStringView(text).sliced(start, end - start));
    starts.append(end - start);
    qsizetype first = 0;
    while (first + 1 < starts.size()) {
      qsizetype last = first + 1;
      while (last + 1 < starts.size() && starts[last + 1] - starts[first] <= piece_length) ++last;
      add_piece(start + starts[first], start + starts[last], static_cast<int>(last - first), {},
                start, end);
      first = last;
    }
  };

  qsizetype start = 0;
  while (true) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    if (piece_paragraphs > 0 && end - piece_start > piece_length) {
      close_piece(start - 1);
      piece_start = start;
    }
    // One of up to two pieces' length costs less laid out whole than cut.
    if (end - start > 2 * piece_length && line_width > 0) {
      cut_paragraph(start, end);
      long_paragraph = true;
      if (end == text.size()) break;
      start = end + 1;
      piece_start = start;
      continue;
    }
    const QStringView paragraph = QStringView(text).sliced(start, end - start);
    auto found = known.constFind(paragraph);
    if (found == known.constEnd()) found = known.insert(paragraph, measure(font, metrics, paragraph));
    if (found->whole) {
      widest = std::max(widest, found->width);
    } else {
      long_paragraph = true;
    }
    if (found->width > wide_from) piece_wide.append(found->width);
    ++piece_paragraphs;
    if (end == text.size()) break;
    start = end + 1;
    // A plain text would carry its embedding or isolate on into the next paragraph.
    if (has_explicit_direction(paragraph)) {
      close_piece(end);
      piece_start = start;
    }
  }
  if (piece_paragraphs > 0) close_piece(text.size());

  return QVariantMap{{QStringLiteral("pieces"), pieces},
          {QStringLiteral("paragraphs"), paragraphs},
          {QStringLiteral("wide"), wide},
          {QStringLiteral("continued"), continued},
          {QStringLiteral("emoji"), emoji},
          {QStringLiteral("shown"), shown},
          {QStringLiteral("right_to_left"), right_to_left},
          {QStringLiteral("widest"), widest},
          {QStringLiteral("long_paragraph"), long_paragraph}};
}

}  // namespace talvex::ui

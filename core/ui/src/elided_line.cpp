#include "elided_line.hpp"

#include "emoji_clusters.hpp"
#include "grapheme_clusters.hpp"

#include <QList>

namespace talvex::ui {

namespace {

std::unique_ptr<QTextLayout> line_layout(const QString& text, const QFont& font) {
  return plain_line(text, font, colour_font_formats(text, font));
}

qsizetype first_line_length(QStringView text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) return i;
  }
  return text.size();
}

}  // namespace

std::unique_ptr<QTextLayout> elided_line(const QString& text, const QFont& font, qreal width) {
  const QStringView first_line = QStringView(text).first(first_line_length(text));
  const bool one_line = first_line.size() == text.size();
  if (one_line) {
    std::unique_ptr<QTextLayout> whole = line_layout(text, font);
    if (whole->lineAt(0).naturalTextWidth() <= width) return whole;
  }

  QList<qsizetype> ends;
  for_each_cluster(first_line, [&](qsizetype, qsizetype end) { ends.append(end); });
  const auto with_ellipsis = [&](qsizetype kept) {
    return line_layout(first_line.first(kept == 0 ? 0 : ends[kept - 1]).toString() + QChar(0x2026), font);
  };
  // The most clusters that fit before the ellipsis; the ellipsis alone if none does. A text is
  // at least as wide as any start of it, so halving finds them in a few layouts of one line.
  qsizetype fits = 0;
  qsizetype too_many = ends.size() + (one_line ? 0 : 1);
  while (too_many - fits > 1) {
    const qsizetype kept = (fits + too_many) / 2;
    if (with_ellipsis(kept)->lineAt(0).naturalTextWidth() <= width) {
      fits = kept;
    } else {
      too_many = kept;
    }
  }
  return with_ellipsis(fits);
}

}  // namespace talvex::ui

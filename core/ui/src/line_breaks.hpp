#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QStringView>
#include <QTextOption>

namespace talvex::ui {

// How far the last character of a part draws beyond its advance: a plain text's width takes it in.
qreal overhang(const QFontMetricsF& metrics, QStringView part);

// Where text[from, to) ends without its trailing white space.
qsizetype trimmed_end(QStringView text, qsizetype from, qsizetype to);

// Where a plain text starts the lines of one paragraph at a width: greedy, at break
// opportunities, a word wider than the line broken between its characters, trailing spaces
// hanging, as Qt lays out lines. Each distinct word is measured once, so a paragraph of repeated
// words or emoji costs little; a text's own layout measures every glyph, and Qt 6.4 decodes a
// colour emoji's bitmap for each of them.
class LineBreaks {
 public:
  LineBreaks(const QFont& font, qreal width, bool anywhere);

  // The offsets at which the paragraph's lines start, the first at 0. A line feed (or another
  // mandatory break) starts a line too, an empty one after a line feed that ends the text.
  QList<qsizetype> starts(QStringView paragraph);

 private:
  qreal advance(QStringView part);
  void break_word(QStringView paragraph, qsizetype from, qsizetype to, qreal& used,
                  QList<qsizetype>& out);

  QFont font_;
  QFontMetricsF metrics_;
  QTextOption option_;
  qreal width_;
  bool anywhere_;
  QHash<QStringView, qreal> advances_;
};

}  // namespace talvex::ui

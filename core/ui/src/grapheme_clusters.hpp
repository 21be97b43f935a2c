#pragma once

#include <QStringView>
#include <QTextBoundaryFinder>

namespace talvex::ui {

inline bool is_regional_indicator(QStringView cluster) {
  return cluster.size() == 2 && cluster[0] == QChar(0xD83C) && cluster[1].unicode() >= 0xDDE6
         && cluster[1].unicode() <= 0xDDFF;
}

// Calls f(start, end) for each grapheme cluster of text. Qt 6.4's boundary finder splits a
// flag (two regional indicators) in two, which Qt's shaping draws as one glyph: they are joined.
template <typename F>
void for_each_cluster(QStringView text, F f) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  // Where a regional indicator waiting for its pair starts.
  qsizetype waiting = -1;
  for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
    if (is_regional_indicator(text.sliced(start, end - start))) {
      if (waiting < 0) {
        waiting = start;
      } else {
        f(waiting, end);
        waiting = -1;
      }
    } else {
      if (waiting >= 0) f(waiting, start);
      waiting = -1;
      f(start, end);
    }
    start = end;
  }
  if (waiting >= 0) f(waiting, start);
}

}  // namespace talvex::ui

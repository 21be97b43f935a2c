#pragma once

#include <QStringView>
#include <QTextBoundaryFinder>

namespace talvex::ui {

inline bool is_regional_indicator(QStringView cluster) {
  return cluster.size() == 2 && cluster[0] == QChar(0xD83C) && cluster[1].unicode() >= 0xDDE6
         && cluster[1].unicode() <= 0xDDFF;
}

// Whether a character is a cluster of its own whatever follows it, or starts one that the
// characters after it may extend.
inline bool may_join(QChar c) {
  const char16_t u = c.unicode();
  return c.isSurrogate() || c.isMark() || u == 0x200C || u == 0x200D || u == u'\r'
         || (u >= 0xFE00 && u <= 0xFE0F) || (u >= 0x1100 && u <= 0x11FF)
         || (u >= 0xA960 && u <= 0xA97F) || (u >= 0xAC00 && u <= 0xD7FF) || u == 0x0E33
         || u == 0x0EB3 || c.category() == QChar::Other_Format;
}

// Calls f(start, end) for each grapheme cluster of text. Qt 6.4's boundary finder splits a
// flag (two regional indicators) in two, which Qt's shaping draws as one glyph: they are joined.
// Characters that join nothing on either side are taken one by one without the finder.
template <typename F>
void for_each_cluster(QStringView text, F f) {
  qsizetype simple_end = 0;
  while (simple_end < text.size() && !may_join(text[simple_end])
         && (simple_end + 1 == text.size() || !may_join(text[simple_end + 1]))) {
    f(simple_end, simple_end + 1);
    ++simple_end;
  }
  if (simple_end == text.size()) return;
  const QStringView rest = text.sliced(simple_end);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, rest);
  qsizetype start = 0;
  // Where a regional indicator waiting for its pair starts.
  qsizetype waiting = -1;
  const auto emit_cluster = [&](qsizetype from, qsizetype to) { f(simple_end + from, simple_end + to); };
  for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
    if (is_regional_indicator(rest.sliced(start, end - start))) {
      if (waiting < 0) {
        waiting = start;
      } else {
        emit_cluster(waiting, end);
        waiting = -1;
      }
    } else {
      if (waiting >= 0) emit_cluster(waiting, start);
      waiting = -1;
      emit_cluster(start, end);
    }
    start = end;
  }
  if (waiting >= 0) emit_cluster(waiting, start);
}

}  // namespace talvex::ui

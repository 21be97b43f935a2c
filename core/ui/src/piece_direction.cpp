#include "piece_direction.hpp"

#include "line_breaks.hpp"

namespace talvex::ui {

namespace {

constexpr QChar left_mark(0x200E);
constexpr QChar right_mark(0x200F);
constexpr QChar arabic_mark(0x061C);

// The direction of the character at i (where a pair ends, going backward), leaving i on the
// pair's other half.
QChar::Direction direction_at(QStringView text, qsizetype& i, bool backward) {
  char32_t code = text[i].unicode();
  if (backward && text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) {
    code = QChar::surrogateToUcs4(text[i - 1], text[i]);
    --i;
  } else if (!backward && text[i].isHighSurrogate() && i + 1 < text.size()
             && text[i + 1].isLowSurrogate()) {
    code = QChar::surrogateToUcs4(text[i], text[i + 1]);
    ++i;
  }
  return QChar::direction(code);
}

// The mark standing for the last (or first) strong character of a text, as the bidirectional
// algorithm's rules read it there; none if the text has none.
QChar strong_mark(QStringView text, bool last) {
  for (qsizetype i = last ? text.size() - 1 : 0; i >= 0 && i < text.size(); i += last ? -1 : 1) {
    switch (direction_at(text, i, last)) {
      case QChar::DirL:
        return left_mark;
      case QChar::DirR:
        return right_mark;
      case QChar::DirAL:
        return arabic_mark;
      default:
        break;
    }
  }
  return {};
}

// Whether a text holds a character whose direction is not the body's (an Arabic digit counts as
// right to left): only then can its paragraphs' meeting change how they are ordered.
bool has_other_direction(QStringView text, bool right_to_left) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    switch (direction_at(text, i, false)) {
      case QChar::DirL:
        if (right_to_left) return true;
        break;
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirAN:
        if (!right_to_left) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

bool text_input_right_to_left(QStringView text) {
  for (const QChar c : text) {
    switch (c.direction()) {
      case QChar::DirL:
        return false;
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirAN:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool has_explicit_direction(QStringView paragraph) {
  for (const QChar c : paragraph) {
    const char16_t u = c.unicode();
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) return true;
  }
  return false;
}

QString shown_piece(const QString& piece, const PieceContext& context) {
  const QChar body_mark = context.right_to_left ? right_mark : left_mark;
  const bool own_direction = QStringView(piece).isRightToLeft() == context.right_to_left;
  // Next to the body's own direction, the text before and after a cut piece reads as its start
  // and end do.
  QChar before = strong_mark(context.before, true);
  if (before == body_mark) before = QChar();
  QChar after = strong_mark(context.after, false);
  if (after == body_mark) after = QChar();
  const bool joined = piece.contains(QLatin1Char('\n'))
                      && has_other_direction(piece, context.right_to_left);
  if (own_direction && before.isNull() && after.isNull() && !joined) return piece;

  QString shown;
  shown.reserve(piece.size() + 8);
  // The body's mark first, so that the one standing for the text before cannot set the direction.
  if (!own_direction || !before.isNull()) shown += body_mark;
  if (!before.isNull()) shown += before;
  qsizetype start = 0;
  while (true) {
    const qsizetype end = joined ? piece.indexOf(QLatin1Char('\n'), start) : -1;
    if (end < 0) {
      // Before the spaces that end the piece: they stay at the end of its line.
      const qsizetype text_end = trimmed_end(piece, start, piece.size());
      shown += QStringView(piece).sliced(start, text_end - start);
      if (!after.isNull()) shown += after;
      shown += QStringView(piece).sliced(text_end);
      return shown;
    }
    const qsizetype text_end = trimmed_end(piece, start, end);
    shown += QStringView(piece).sliced(start, text_end - start);
    shown += body_mark;
    shown += QStringView(piece).sliced(text_end, end + 1 - text_end);
    shown += body_mark;
    start = end + 1;
  }
}

}  // namespace talvex::ui

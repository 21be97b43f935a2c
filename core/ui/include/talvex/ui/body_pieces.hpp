#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace talvex::ui {

// Cuts a long message body into pieces and measures its paragraphs, so that
// a bubble knows its width and the height of each piece before any piece is laid out. A loop
// over ten thousand paragraphs costs QML's interpreter tens of milliseconds; here it is a few.
// It also tells which item draws a text best.
class BodyPieces : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // Whether a short body is best shown in pieces drawn by EmojiText: full of emoji, or with an
  // emoji that only EmojiText draws whole (a keycap).
  Q_INVOKABLE bool for_emoji_text(const QString& text) const;

  // Whether a one-line text is best shown by PreviewText: it holds an emoji that only a text
  // naming the colour font for it draws whole (a keycap).
  Q_INVOKABLE bool for_preview_text(const QString& text) const;

  // A map of the pieces of at most piece_length characters, measured in the window's default
  // font at pixel_size. A piece gathers whole paragraphs (and ends after one that embeds or
  // isolates a direction); a paragraph over twice as long is cut where its lines start at
  // line_width (broken anywhere if wrap_anywhere). The result holds `pieces` (the texts),
  // `shown` (per piece the text to show: the piece, with marks where a plain text would order
  // its lines otherwise than a text input, see shown_piece), `right_to_left` (the direction a
  // text input gives every line of the body), `continued` (per piece whether it goes on with
  // the paragraph of the piece before; otherwise a line feed stands between them), `emoji`
  // (per piece whether it is best drawn by an EmojiText), `paragraphs` (per piece its
  // paragraph count, or its line count if cut from a paragraph), `wide` (per piece the natural
  // widths of its paragraphs wider than wide_from), `widest` (the widest paragraph measured
  // whole) and `long_paragraph` (a paragraph too long to be measured whole, which wraps at any
  // width a bubble has).
  Q_INVOKABLE QVariant split(const QString& text, int piece_length, int pixel_size,
                             qreal wide_from, qreal line_width, bool wrap_anywhere) const;
};

}  // namespace talvex::ui

#pragma once

#include <QString>
#include <QStringView>

namespace talvex::ui {

// The direction Qt 6.4's text input gives every line of a plain text: that of the first UTF-16
// unit that is left to right, right to left or an Arabic digit (a surrogate counts as left to
// right, so a leading emoji makes the text left to right); left to right without one.
bool text_input_right_to_left(QStringView text);

// Whether a paragraph holds a character that embeds, overrides or isolates a direction, which a
// text input ends with the paragraph and a plain text carries on into the lines after it.
bool has_explicit_direction(QStringView paragraph);

// Where a piece of a body stands: whether the body is right to left, and for a piece cut from a
// paragraph, the text of that paragraph before and after it.
struct PieceContext {
  bool right_to_left = false;
  QStringView before;
  QStringView after;
};

// The text a plain text shows for a piece so that it lays out its lines as a text input lays
// out the same lines of the whole body: a plain text takes its direction from its own first
// strong character and runs its paragraphs together through the bidirectional algorithm, where
// the text input gives every paragraph the body's direction and ends it at its line feed
// (neutral characters at a paragraph's end would take the direction of the next paragraph's
// start). Zero-width marks of the body's direction at the start and around each line feed, and
// of the neighbouring strong characters where the piece was cut from a paragraph, give it the
// same; a piece that needs none is returned as it is.
QString shown_piece(const QString& piece, const PieceContext& context);

}  // namespace talvex::ui

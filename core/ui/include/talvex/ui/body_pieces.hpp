#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace talvex::ui {

// Cuts a long message body into pieces of whole paragraphs and measures its paragraphs, so that
// a bubble knows its width and the height of each piece before any piece is laid out. A loop
// over ten thousand paragraphs costs QML's interpreter tens of milliseconds; here it is a few.
class BodyPieces : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // A map of the pieces of at most piece_length characters (a longer paragraph is a piece of its own),
  // measured in the window's default font at pixel_size. The result holds `pieces` (the texts,
  // joined by line feeds they give the body), `paragraphs` (per piece its paragraph count),
  // `wide` (per piece the natural widths of its paragraphs wider than wide_from), `widest` (the
  // widest paragraph measured whole) and `long_paragraph` (a paragraph too long to be measured
  // whole, which wraps at any width a bubble has).
  Q_INVOKABLE QVariant split(const QString& text, int piece_length, int pixel_size,
                             qreal wide_from) const;
};

}  // namespace talvex::ui

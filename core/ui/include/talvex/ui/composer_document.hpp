#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

namespace talvex::ui {

class ColourEmojiHighlighter;

// Looks after the composer's text document. Its emoji on characters of the text font (1️⃣, ‼️)
// are drawn from the colour font: Qt takes each character from the first font of the family
// list that has it, so the field drew the digit of a keycap from the text font.
//
// And what a long draft took is given back once it is gone. A cleared long draft keeps no undo
// history, which held every text pasted and deleted; any shorter draft keeps the field's own
// undo and redo. The field is drawn in a layer (`layered`):
// the scene graph keeps the buffers it grew for the longest text it drew, for reuse by anything
// drawn after, and only a layer's renderer can be let go with them. Once a long draft is
// cleared, sent or replaced, the layer is dropped for a frame, the window's cached drawing
// resources are released, and once a frame is drawn with the layer back, the freed memory goes
// back to the system (`given_back`).
class ComposerDocument : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument* document READ document WRITE set_document NOTIFY document_changed)
  Q_PROPERTY(bool layered READ layered NOTIFY layered_changed)

 public:
  explicit ComposerDocument(QObject* parent = nullptr);
  ~ComposerDocument() override;

  QQuickTextDocument* document() const { return document_; }
  void set_document(QQuickTextDocument* document);
  bool layered() const { return layered_; }

  // A draft at least this long (a few MB of drawing buffers) is given back once it is gone.
  static constexpr int long_draft = 10000;

 signals:
  void document_changed();
  void layered_changed();
  // What a long draft took is back with the system.
  void given_back();

 private:
  void contents_changed();
  void give_back();
  void drop_layer();
  void set_layered(bool layered);

  QPointer<QQuickTextDocument> document_;
  QMetaObject::Connection contents_;
  // Dropping the layer: let go at the next sync, back at the one after, drawn, then given back.
  enum class Stage { idle, dropped, restored, drawing };
  Stage stage_ = Stage::idle;
  QMetaObject::Connection synchronized_;
  QMetaObject::Connection swapped_;
  ColourEmojiHighlighter* highlighter_;
  int longest_ = 0;
  bool giving_back_ = false;
  bool layered_ = true;
};

}  // namespace talvex::ui

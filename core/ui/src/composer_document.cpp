#include "talvex/ui/composer_document.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocument>

#include <algorithm>

#include "colour_emoji_highlighter.hpp"
#include "talvex/malloc_arenas.hpp"

namespace talvex::ui {

namespace {

int length_of(const QTextDocument& text) { return text.characterCount() - 1; }

}  // namespace

ComposerDocument::ComposerDocument(QObject* parent)
    : QObject(parent), highlighter_(new ColourEmojiHighlighter(this)) {}

ComposerDocument::~ComposerDocument() = default;

void ComposerDocument::set_document(QQuickTextDocument* document) {
  if (document == document_) return;
  QObject::disconnect(contents_);
  document_ = document;
  longest_ = 0;
  QTextDocument* text = document_ ? document_->textDocument() : nullptr;
  highlighter_->setDocument(text);
  if (text) contents_ = connect(text, &QTextDocument::contentsChanged, this, &ComposerDocument::contents_changed);
  emit document_changed();
}

void ComposerDocument::contents_changed() {
  const QTextDocument& text = *document_->textDocument();
  const int length = length_of(text);
  longest_ = std::max(longest_, length);
  if (giving_back_ || !(longest_ >= long_draft && length < long_draft)) return;
  // Not within the document's own signal: the text field is still taking the change in.
  giving_back_ = true;
  QMetaObject::invokeMethod(this, &ComposerDocument::give_back, Qt::QueuedConnection);
}

void ComposerDocument::give_back() {
  giving_back_ = false;
  if (!document_) return;
  QTextDocument& text = *document_->textDocument();
  if (longest_ < long_draft || length_of(text) >= long_draft) return;
  // Cleared by an edit, and not made a draft again by a key typed meanwhile: its history goes
  // with it. A draft cut shorter or emptied by an undo keeps its undo and redo.
  if (text.isEmpty() && text.isUndoAvailable() && !text.isRedoAvailable()) text.setPlainText(QString());
  longest_ = length_of(text);
  drop_layer();
}

void ComposerDocument::drop_layer() {
  auto* item = qobject_cast<QQuickItem*>(document_->parent());
  QQuickWindow* window = item ? item->window() : nullptr;
  if (!window || stage_ != Stage::idle) return;
  set_layered(false);
  window->releaseResources();
  // What the long text took is freed over two frames, on both threads: the layer's renderer at
  // the sync that lets it go, the nodes and buffers it left at the next sync and the frame drawn
  // from it. Given back only then: memory freed after the trim would stay with the process. The
  // trim reaches what the render thread freed because the program keeps one malloc arena
  // (talvex/malloc_arenas.hpp).
  stage_ = Stage::dropped;
  synchronized_ = connect(window, &QQuickWindow::afterSynchronizing, this, [this] {
    if (stage_ == Stage::dropped) {
      stage_ = Stage::restored;
      set_layered(true);
    } else if (stage_ == Stage::restored) {
      stage_ = Stage::drawing;
    }
  }, Qt::QueuedConnection);
  swapped_ = connect(window, &QQuickWindow::frameSwapped, this, [this] {
    if (stage_ != Stage::drawing) return;
    QObject::disconnect(synchronized_);
    QObject::disconnect(swapped_);
    stage_ = Stage::idle;
    give_back_free_memory();
    emit given_back();
  }, Qt::QueuedConnection);
}

void ComposerDocument::set_layered(bool layered) {
  if (layered == layered_) return;
  layered_ = layered;
  emit layered_changed();
}

}  // namespace talvex::ui

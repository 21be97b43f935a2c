#include "talvex/ui/redo_key.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>

#include <optional>

namespace talvex::ui {
namespace {

// The platform's redo key of one stroke that is not Ctrl+Y, if it has one.
std::optional<QKeyCombination> platform_redo() {
  for (const QKeySequence& sequence : QKeySequence::keyBindings(QKeySequence::Redo)) {
    if (sequence.count() == 1 && sequence[0] != QKeyCombination(Qt::ControlModifier, Qt::Key_Y)) return sequence[0];
  }
  return std::nullopt;
}

bool is_bare_ctrl_y(const QKeyEvent& key) {
  return key.key() == Qt::Key_Y && (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

}  // namespace

bool RedoKey::eventFilter(QObject* receiver, QEvent* event) {
  // The shortcut check comes first: a field that takes the redo key keeps it from shortcuts.
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!is_bare_ctrl_y(*key) || key->matches(QKeySequence::Redo)) return false;
  static const std::optional<QKeyCombination> redo = platform_redo();
  if (!redo) return false;
  QKeyEvent as_redo(event->type(), redo->key(), redo->keyboardModifiers(), key->nativeScanCode(),
                    key->nativeVirtualKey(), key->nativeModifiers(), QString(), key->isAutoRepeat(), key->count(),
                    key->device());
  as_redo.setAccepted(false);
  QCoreApplication::sendEvent(receiver, &as_redo);
  event->setAccepted(as_redo.isAccepted());
  return true;  // the Ctrl+Y itself goes no further
}

void install_redo_key() {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  static QPointer<RedoKey> installed;
  if (installed && installed->parent() == app) return;
  installed = new RedoKey(app);
  app->installEventFilter(installed);
}

}  // namespace talvex::ui

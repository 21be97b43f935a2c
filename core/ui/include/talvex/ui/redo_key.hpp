#pragma once
// Ctrl+Y redoes in every text field, beside the platform's own redo key: users of other desktop
// editors expect it, and Qt's key scheme for X11 binds redo to Ctrl+Shift+Z alone.
#include <QObject>

class QEvent;

namespace talvex::ui {

// Hands a Ctrl+Y that means nothing to the platform on as the platform's redo key.
class RedoKey : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* receiver, QEvent* event) override;
};

// Once per application: every key event of it passes the filter.
void install_redo_key();

}  // namespace talvex::ui

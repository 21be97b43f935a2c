#pragma once
// A weak handle of the main window for code that runs off the UI thread or outside the UI
// toolkit's callbacks: it can be upgraded only on the thread that made it.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <functional>

namespace talvex::app {

struct WindowRef {
  QPointer<QObject> state;   // root state object: the root window's properties
  QPointer<QWindow> window;  // the native window showing it; may be absent
  QThread* ui_thread = nullptr;

  // Made on the calling thread, which must be the UI thread.
  static WindowRef here(QObject* state, QWindow* window);

  // The state object, when it still exists and the caller runs on the UI thread.
  QObject* upgrade() const;
};

// Shown and focused, or a window whose focus cannot be told.
bool window_has_focus(const WindowRef& window);

// Queues `fn` on the UI event loop; false when no application object exists to run it.
bool post_to_ui_loop(std::function<void()> fn);

// Queues `fn` on the event loop of `context`'s thread; dropped unrun if `context` goes first.
bool post_to(QObject* context, std::function<void()> fn);

}  // namespace talvex::app

#include "talvex/app/window_ref.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace talvex::app {

WindowRef WindowRef::here(QObject* state, QWindow* window) {
  return WindowRef{state, window, QThread::currentThread()};
}

QObject* WindowRef::upgrade() const {
  if (ui_thread == nullptr || QThread::currentThread() != ui_thread) return nullptr;
  return state.data();
}

bool post_to_ui_loop(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace talvex::app

#include "talvex/app/window_ref.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <utility>

#include "talvex/thread_sanitizer.hpp"

#if TALVEX_THREAD_SANITIZER
#include <mutex>
#endif

namespace talvex::app {

WindowRef WindowRef::here(QObject* state, QWindow* window) {
  return WindowRef{state, window, QThread::currentThread()};
}

QObject* WindowRef::upgrade() const {
  if (ui_thread == nullptr || QThread::currentThread() != ui_thread) return nullptr;
  return state.data();
}

bool window_has_focus(const WindowRef& window) {
  QWindow* w = window.window.data();
  if (w == nullptr) return true;
  return w->isVisible() && w->isActive();
}

#if TALVEX_THREAD_SANITIZER
namespace {

// Qt's event queue orders what the posting thread wrote (the closure, what it holds) before
// the receiving thread runs it, but ThreadSanitizer cannot see that order: Qt is not built with
// it. Under the tool this lock shows it: the poster holds it until Qt has taken the closure, and
// the receiving thread takes it before it touches the closure, to run it or to drop it.
std::mutex g_handoff;
thread_local bool t_posting = false;

void after_handoff() {
  if (t_posting) return;  // dropped inside the post itself, which holds the lock
  std::lock_guard lock(g_handoff);
}

class Handoff {
 public:
  explicit Handoff(std::function<void()> fn) : fn_(std::make_unique<std::function<void()>>(std::move(fn))) {}
  Handoff(Handoff&&) noexcept = default;
  Handoff& operator=(Handoff&&) = delete;
  ~Handoff() {
    if (fn_) after_handoff();
  }
  void operator()() {
    after_handoff();
    (*fn_)();
  }

 private:
  std::unique_ptr<std::function<void()>> fn_;  // none once moved from
};

}  // namespace
#endif

bool post_to(QObject* context, std::function<void()> fn) {
#if TALVEX_THREAD_SANITIZER
  std::lock_guard lock(g_handoff);
  t_posting = true;
  const bool posted = QMetaObject::invokeMethod(context, Handoff(std::move(fn)), Qt::QueuedConnection);
  t_posting = false;
  return posted;
#else
  return QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
#endif
}

bool post_to_ui_loop(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  return post_to(app, std::move(fn));
}

}  // namespace talvex::app

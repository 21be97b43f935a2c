/*
 * Carries tray requests over to the UI thread. The window reference sits in a slot behind a mutex;
 * showing copies it out and posts a closure, so the lock is not held while the window is handled.
 */
#include "talvex/app/tray_glue.hpp"

#include <QCoreApplication>

#include <mutex>

#include "talvex/log.hpp"

namespace talvex::app {
namespace {

struct Slot {
  std::mutex mutex;
  std::optional<WindowRef> window;
};

Slot& slot() {
  static Slot s;
  return s;
}

std::shared_ptr<spdlog::logger> tray_log() { return log::get("talvex_core::tray"); }

void tray_open_on_ui(const WindowRef& ref) {
  // Checked when the closure runs, because the window or its state may have gone since the post.
  if (ref.upgrade() == nullptr || ref.window.isNull()) return;
  show_and_focus_window(*ref.window);
}

}  // namespace

void tray_attach_window(WindowRef window) {
  std::lock_guard lock(slot().mutex);
  slot().window = std::move(window);
}

void tray_detach_window() {
  std::lock_guard lock(slot().mutex);
  slot().window.reset();
}

std::optional<WindowRef> registered_window() {
  std::lock_guard lock(slot().mutex);
  return slot().window;
}

void tray_show_window() {
  auto ref = registered_window();
  if (!ref) {
    tray_log()->warn("tray: show requested but no window registered yet");
    return;
  }
  post_to_ui_loop([ref = std::move(*ref)] { tray_open_on_ui(ref); });
}

void tray_quit() {
  post_to_ui_loop([] { QCoreApplication::quit(); });
}

void show_and_focus_window(QWindow& window) {
  window.show();
  // A window that is already active, or still minimized after show(), is not raised.
  if (window.isVisible() && !(window.windowStates() & Qt::WindowMinimized) && !window.isActive()) {
    window.raise();
    window.requestActivate();
  }
}

}  // namespace talvex::app

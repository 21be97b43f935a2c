/*
 * Hands toast requests to a replaceable presenter callback, with one detached thread for each
 * spawned toast. The presenter sits in a single slot behind a mutex, and while the slot is empty
 * show_toast does nothing. The throttle keeps the time of the last allowed toast per sender under
 * its own mutex; show_toast does not consult it.
 */
#include "talvex/app/events/toast.hpp"

#include <pthread.h>

#include <memory>
#include <thread>
#include <utility>

#include "talvex/log.hpp"

namespace talvex::app {
namespace {

std::mutex presenter_mutex;
ToastPresenter& presenter_slot() {
  static ToastPresenter presenter;
  return presenter;
}

}  // namespace

void set_toast_presenter(ToastPresenter presenter) {
  std::lock_guard lock(presenter_mutex);
  presenter_slot() = std::move(presenter);
}

void show_toast(const ToastRequest& request) {
  ToastPresenter presenter;
  {
    // Copied under the lock but called after its release, so a slow presenter does not hold up
    // set_toast_presenter.
    std::lock_guard lock(presenter_mutex);
    presenter = presenter_slot();
  }
  if (presenter) presenter(request);
}

void spawn_toast_thread(ToastRequest request) {
  try {
    std::thread([request = std::move(request)] {
      pthread_setname_np(pthread_self(), "talvex-notify");
      show_toast(request);
    }).detach();
  } catch (const std::system_error&) {
    // A toast that cannot get its thread is not shown; the message itself is unaffected.
  }
}

bool ToastThrottle::allow(const EndpointId& sender, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = last_.find(sender);
  if (it != last_.end()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - it->second);
    if (elapsed < kInterval) return false;
  }
  // Reached only when allowed: a refused toast leaves the old time, so a steady stream does not
  // extend the wait.
  last_[sender] = now;
  return true;
}

ToastThrottle& toast_throttle() {
  static ToastThrottle throttle;
  return throttle;
}

}  // namespace talvex::app

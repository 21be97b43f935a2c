#pragma once
// Toasts recorded instead of shown, while a ToastLog is installed.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "talvex/app/events/toast.hpp"

namespace talvex::app::testing {

struct ToastLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ToastRequest> shown;
  std::vector<ToastRequest> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return shown.size() >= n; });
    return shown;
  }
  std::vector<ToastRequest> now() {
    std::lock_guard lock(mutex);
    return shown;
  }
};

// The log that toasts go to from now on; a toast thread may outlive the caller's use of it.
inline std::shared_ptr<ToastLog> record_toasts() {
  auto log = std::make_shared<ToastLog>();
  set_toast_presenter([log](const ToastRequest& r) {
    std::lock_guard lock(log->mutex);
    log->shown.push_back(r);
    log->cv.notify_all();
  });
  return log;
}

// Toasts recorded while this lives.
struct RecordedToasts {
  std::shared_ptr<ToastLog> log = record_toasts();
  ~RecordedToasts() { set_toast_presenter({}); }
};

}  // namespace talvex::app::testing

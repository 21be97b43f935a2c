#pragma once
// Desktop notifications for messages that arrive while the window is hidden or unfocused, and
// for the program's own notices: the per-sender throttle, and the hand-off of one toast to the
// desktop.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "talvex/app/shared_state.hpp"

namespace talvex::app {

// A chat message's toast is shown and sounds as an instant message; a notice of the
// program's own (the disk is almost full) as neither.
enum class ToastKind { message, notice };

struct ToastRequest {
  std::string title;
  std::string body;
  bool silent = false;
  ToastKind kind = ToastKind::message;
};

// Shows one toast; runs on a short-lived thread of its own and may block it.
using ToastPresenter = std::function<void(const ToastRequest&)>;

// The process-wide presenter that show_toast hands each toast to. None installed (a build
// without a desktop notification service): toasts are dropped.
void set_toast_presenter(ToastPresenter presenter);

void show_toast(const ToastRequest& request);

// Starts the thread "talvex-notify" that shows the toast; not joined.
void spawn_toast_thread(ToastRequest request);

// At most one toast per sender in any 10 whole seconds. The map only grows.
class ToastThrottle {
 public:
  static constexpr std::chrono::seconds kInterval{10};

  // True, and the sender's time is noted, when a toast may be shown now.
  bool allow(const EndpointId& sender, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::map<EndpointId, std::chrono::steady_clock::time_point> last_;
};

// The one throttle of the process.
ToastThrottle& toast_throttle();

}  // namespace talvex::app

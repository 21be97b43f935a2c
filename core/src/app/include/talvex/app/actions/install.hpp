#pragma once
// Binds every user action of the root window to its handler. The start-up sequence installs
// them in three groups around its other steps; install_action_handlers does all at once.
#include <QWindow>

#include <memory>

#include "talvex/app/actions/options.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// The handlers share `options` and some per-window state; make one set per window and pass
// it to each group. UI thread only; `runtime` must outlive the window.
class ActionHandlers {
 public:
  ActionHandlers(ui::AppState& app, QWindow* window, SharedState shared, Runtime& runtime,
                 ActionOptions options = {});
  ~ActionHandlers();
  ActionHandlers(const ActionHandlers&) = delete;
  ActionHandlers& operator=(const ActionHandlers&) = delete;

  // The 57 callbacks installed before the update check loop starts.
  void install_first_group();
  // open_backup_phrase, reveal_backup_phrase, close_backup_phrase, sign_out, send_message.
  void install_second_group();
  // The native close request (always answered by hiding the window).
  void install_close_request();
  // minimize_window, toggle_maximize, start_window_drag, start_window_resize, close_window.
  void install_window_group();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// All of the above, in that order.
void install_action_handlers(ui::AppState& app, QWindow* window, SharedState shared, Runtime& runtime,
                             ActionOptions options = {});

// The native close request: saves the geometry while the window exists, and ends the event
// loop when closing to the tray is off. The caller then hides the window.
void close_requested(const WindowRef& window, Shared<storage::Connection> db, bool tray_available);

}  // namespace talvex::app

#pragma once
// The Linux form of a desktop toast: org.freedesktop.Notifications on the session bus, with
// the id of the program's installed desktop entry as its identity. Install with
// set_toast_presenter(show_toast_dbus).
#include <string>

#include "talvex/app/events/toast.hpp"

namespace talvex::app {

// Blocks its thread until the service accepts or refuses the toast (at most 5 s); a refusal
// or no service at all is one warning, nothing else.
void show_toast_dbus(const ToastRequest& request);

}  // namespace talvex::app

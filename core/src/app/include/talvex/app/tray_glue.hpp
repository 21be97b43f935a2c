#pragma once
// How the tray and the invite listener reach the main window: a process-wide slot with a
// weak handle of it, filled by start-up once the window exists and emptied after the loop.
#include <optional>

#include "talvex/app/window_ref.hpp"

namespace talvex::app {

void tray_attach_window(WindowRef window);
void tray_detach_window();
std::optional<WindowRef> registered_window();

// Posts a closure that shows and focuses the registered window; logs when there is none.
void tray_show_window();
// Posts a request to end the UI event loop.
void tray_quit();

void show_and_focus_window(QWindow& window);

}  // namespace talvex::app

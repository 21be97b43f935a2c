#pragma once
// The word to the user, once each time the store's disk falls under its floor, that friends'
// messages wait: in the window's status line, and as a desktop notification when the window
// is hidden or unfocused.
#include <QString>

#include "talvex/app/window_ref.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// "Friends' messages wait: the disk is almost full"
QString room_low_text();
void show_room_low(const WindowRef& window, ui::AppState& state);

}  // namespace talvex::app

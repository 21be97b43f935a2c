#pragma once
// The word to the user that friends' messages wait while the store's disk is under its floor:
// a notice in the notifications panel for as long as it is, and once each time it falls under
// it in the window's status line, and as a desktop notification when the window is hidden or
// unfocused.
#include <QString>

#include "talvex/app/window_ref.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// "Friends' messages wait: the disk is almost full"
QString room_low_text();
void show_room_low(const WindowRef& window, ui::AppState& state);
// Room came back: the panel's notice goes.
void show_room_back(ui::AppState& state);

}  // namespace talvex::app

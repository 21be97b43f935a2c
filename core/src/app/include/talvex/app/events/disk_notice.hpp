#pragma once
// The word to the user that friends' messages wait while the store's disk is under its floor:
// a notice in the notifications panel for as long as it is, and once each time it falls under
// it in the window's status line, and as a desktop notification when the window is hidden or
// unfocused. Likewise while the store's writes fail with room on the disk (a quota, a file-size
// limit, an I/O error); and, in the status line as it happens, each change of the user's that
// neither file of pending changes can keep meanwhile, and whether it is dropped for it.
#include <QString>

#include "talvex/app/events/store_job.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// "Friends' messages wait: the disk is almost full"
QString room_low_text();
void show_room_low(const WindowRef& window, ui::AppState& state);
// Room came back: the panel's notice goes.
void show_room_back(ui::AppState& state);

// "Friends' messages wait: saving to the disk failed"
QString writes_failing_text();
void show_writes_failing(const WindowRef& window, ui::AppState& state);
// A write succeeded again: the panel's notice goes, and with it what it said of dropped changes.
void show_writes_back(ui::AppState& state);

// "Not saved: the draft to Bob; lost if Talvex closes before the disk takes it", for `change` in
// the conversation named `name`; for one the window showed as made, and now dropped, "Not saved:
// renaming Bob; saving to the disk fails and no room is left to keep it meanwhile".
QString not_kept_text(const StoreJob& change, const QString& name);
// Says so in the status line; one dropped sets `changes_dropped` until writes work again.
void show_not_kept(ui::AppState& state, const StoreJob& change, const QString& name);

}  // namespace talvex::app

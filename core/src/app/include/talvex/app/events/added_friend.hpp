#pragma once
// The add-friend dialog once the store writer has answered for a friend added by hand.
#include "talvex/app/events/store_writer.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// Closes the dialog when the friend is stored; shows a username conflict in its own dialog, and
// a failure under the input when the friend was looked up by username.
void show_added_friend(ui::AppState& state, const stored::Added& added);

}  // namespace talvex::app

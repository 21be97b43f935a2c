#pragma once
// A friend's text once the store writer has kept it: announced (banner or toast, unless the
// sender is muted), appended to the open conversation, and the sender's contact row read again.
#include "talvex/app/events/store_writer.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"

namespace talvex::ui {
class AppState;
}

namespace talvex::app {

// UI thread; call with no lock of `shared` held.
void show_incoming(const WindowRef& window, ui::AppState& state, SharedState& shared, const stored::Incoming& incoming);

}  // namespace talvex::app

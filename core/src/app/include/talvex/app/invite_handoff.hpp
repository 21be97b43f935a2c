#pragma once
// Handing a received invite link to the add-friend form on the UI thread.
#include <string>
#include <string_view>

#include "talvex/app/window_ref.hpp"

namespace talvex::app {

// Listener thread: parses the link and posts it to the registered window, or keeps it in the
// pending slot while no window is registered. Returns whether the link parsed.
bool handle_invite_link(std::string_view link);

// UI thread: fills the add-friend form and shows the window; while the own endpoint is not up
// (`own_endpoint_id` empty) the text waits in the pending slot instead.
void apply_invite_to_ui(const WindowRef& window, const std::string& canonical);

// UI thread, once the own endpoint is ready: applies the waiting link, if any.
void take_pending_invite(const WindowRef& window);

}  // namespace talvex::app

#pragma once
// A chat text from a friend: stored sealed, counted or marked read, announced, appended to
// the open conversation, and the contact list rebuilt.
#include <cstdint>
#include <string>

#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"

namespace talvex::ui {
class AppState;
}

namespace talvex::app {

enum class IncomingResult {
  stored,
  // The session is locked or signed out: nothing stored and nothing shown; the sender keeps
  // the message queued until it is acknowledged.
  locked,
  // Storing failed; shown as unsaved ("-1"), not acknowledged.
  not_stored,
};

// UI thread; call with no lock of `shared` held.
IncomingResult incoming_message(const WindowRef& window, ui::AppState& state, SharedState& shared,
                                const EndpointId& from, std::int64_t ts, const std::string& body,
                                std::uint64_t msg_id, bool silent);

}  // namespace talvex::app

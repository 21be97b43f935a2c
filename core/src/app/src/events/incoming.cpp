/*
 * Presents a newly stored message to the user. It is announced inside a focused window, or raised
 * as a throttled toast when the window lacks focus, and then the models are updated. Muting the
 * sender silences the first part only.
 */
#include "talvex/app/events/incoming.hpp"

#include <QWindow>

#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/events/toast.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/app/text_shortening.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {
namespace {

constexpr std::size_t kAnnounceChars = 80;

}  // namespace

void show_incoming(const WindowRef& window, ui::AppState& state, SharedState& shared, const stored::Incoming& incoming) {
  const auto& m = incoming.message;
  const EndpointId& from = m.sender;
  const auto from_hex = storage::endpoint_id_text(from);
  const auto* f = incoming.sender ? &*incoming.sender : nullptr;
  const std::string known_name = f ? display_name_or_fallback(f->name, f->username) : std::string();
  // A sender without a usable name is shown by a shortened id.
  const std::string display_name = known_name.empty() ? short_id(from_hex) : known_name;
  const auto open = shared.open_chat->get();
  const bool in_open_chat = open && *open == from;

  // A sender without a contact entry cannot be muted, so it is announced like others.
  if (!(f && f->muted)) {
    if (window_has_focus(window)) {
      // In the open chat the message itself appears, so no announcement is made.
      if (!in_open_chat) {
        ModelUpdates::of(state, shared).announce(from, qs(display_name), qs(truncate_chars(m.body, kAnnounceChars)));
      }
    } else if (toast_throttle().allow(from, std::chrono::steady_clock::now())) {
      spawn_toast_thread(ToastRequest{display_name.empty() ? std::string("Talvex") : display_name,
                                      truncate_chars(m.body, kAnnounceChars), incoming.silent});
    }
  }

  auto& updates = ModelUpdates::of(state, shared);
  if (in_open_chat) {
    updates.message_added(m, qs(display_name));
    // Scrolls only when the view is at its end, so someone reading older messages is not pulled
    // away.
    if (state.messages_at_bottom()) updates.scroll_to_end();
  }
  // Also runs for muted senders and closed chats, so the contact's entry follows each message.
  updates.contact_changed(from);
}

}  // namespace talvex::app

#include "talvex/app/events/incoming.hpp"

#include <QWindow>

#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/events/toast.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/app/text_shortening.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {
namespace {

constexpr std::size_t kAnnounceChars = 80;

// Shown and focused, or a window whose focus cannot be told.
bool window_has_focus(const WindowRef& window) {
  QWindow* w = window.window.data();
  if (w == nullptr) return true;
  return w->isVisible() && w->isActive();
}

}  // namespace

IncomingResult incoming_message(const WindowRef& window, ui::AppState& state, SharedState& shared,
                                const EndpointId& from, std::int64_t ts, const std::string& body,
                                std::uint64_t msg_id, bool silent) {
  auto log = log::get("talvex_core");
  const auto from_hex = storage::endpoint_id_text(from);
  const bool own_id_known = shared.my_id->get().has_value();
  const std::int64_t now = storage::unix_millis();

  // Without the at-rest key the session is locked or signed out: a text shown now would sit
  // over the lock screen, and one not stored would be lost. The sender keeps it queued.
  bool locked = false;
  std::int64_t row_id = -1;
  shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
    if (!key || !own_id_known) {
      locked = true;
      return;
    }
    shared.db->with([&](storage::Connection& db) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
      auto id = storage::insert_message(db, *key, from, from, false, {bytes, body.size()}, ts, now,
                                        msg_id, true);
      if (id) {
        row_id = *id;
      } else {
        log->warn("store incoming message from {}: {}", from_hex, id.error().full());
      }
    });
  });
  if (locked) {
    log->warn(
        "incoming message NOT stored: at_rest_key or my_id missing — user will not see history "
        "when re-opening this chat");
    return IncomingResult::locked;
  }

  // The friend's name and mute flag in one read; a stranger or a failed read is unmuted.
  const auto known = shared.db->with([&](storage::Connection& db) { return storage::get_friend(db, from); });
  const auto* f = known && *known ? &**known : nullptr;
  const std::string known_name = f ? display_name_or_fallback(f->name, f->username) : std::string();
  const std::string display_name = known_name.empty() ? short_id(from_hex) : known_name;
  const bool muted = f && f->muted;
  const auto open = shared.open_chat->get();
  const bool in_open_chat = open && *open == from;

  if (!muted) {
    if (window_has_focus(window)) {
      if (!in_open_chat) {
        state.set_message_banner_name(qs(display_name));
        state.set_message_banner_preview(qs(truncate_chars(body, kAnnounceChars)));
        state.set_message_banner_peer(qs(from_hex));
      }
    } else if (toast_throttle().allow(from, std::chrono::steady_clock::now())) {
      spawn_toast_thread(ToastRequest{display_name.empty() ? std::string("Talvex") : display_name,
                                      truncate_chars(body, kAnnounceChars), silent});
    }
  }

  auto& updates = ModelUpdates::of(state, shared);
  // A row that was not stored is not shown: the sender sends it again.
  if (in_open_chat && row_id >= 0) {
    const auto kept = shared.db->with([&](storage::Connection& db) { return storage::set_last_read(db, from); });
    log_failure(kept, "mark the open chat read");
    storage::StoredMessage stored;
    stored.id = row_id;
    stored.channel_id = from;
    stored.sender = from;
    stored.body = body;
    stored.ts = ts;
    stored.ts_received = now;
    stored.msg_id = msg_id;
    stored.delivered = true;
    updates.message_added(stored, qs(display_name));
    if (state.messages_at_bottom()) updates.scroll_to_end();
  }
  updates.contact_changed(from);
  return row_id >= 0 ? IncomingResult::stored : IncomingResult::not_stored;
}

}  // namespace talvex::app

// The open conversation: opening it, sending, deleting and copying messages.
#include <sodium.h>

#include <algorithm>
#include <charconv>

#include "handlers.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/text_shortening.hpp"
#include "talvex/net/session.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app::actions {
namespace {

std::optional<EndpointId> parse_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return records::parse_endpoint_id(text);
}

// Signed decimal with an optional sign; anything else is -1 (no row id).
std::int64_t parse_row_id(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return -1;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
  if (!negative) return magnitude <= 9223372036854775807ULL ? static_cast<std::int64_t>(magnitude) : -1;
  if (magnitude > 9223372036854775808ULL) return -1;
  return magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

std::optional<EndpointId> open_peer(SharedState& shared) { return shared.open_chat->get(); }

// Own messages written within one millisecond keep their order wherever they are sorted by
// time: the outbox when they are sent again, and the peer's conversation. UI thread only.
std::int64_t next_own_message_ts() {
  static std::int64_t last = 0;
  last = std::max(storage::unix_millis(), last + 1);
  return last;
}

}  // namespace

std::uint64_t parse_msg_id(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

void select_chat(ui::AppState& app, const Ctx& ctx, const QString& endpoint_id) {
  auto shared = ctx.shared;
  auto& updates = ModelUpdates::of(app, shared);
  const auto peer = parse_id(trimmed(endpoint_id));
  // What was typed in the conversation left stays with it.
  updates.drafts().leave_open();
  int row = -1;
  if (peer) {
    shared.contact_order->with([&](const std::vector<EndpointId>& order) {
      auto it = std::find(order.begin(), order.end(), *peer);
      if (it != order.end()) row = static_cast<int>(it - order.begin());
    });
  }
  app.set_selected_contact(row);
  shared.open_chat->set(peer);
  const bool online = peer && shared.connected_peers->with([&](auto& peers) { return peers.count(*peer) > 0; });
  app.set_chat_open(online);
  if (!peer) {
    updates.clear_conversation();
  } else {
    // Read and shown by the store reader, then marked read by the store writer, after which its
    // row is read again, with no unread left. Its row is read now too: a send that fails
    // meanwhile names the chat.
    updates.open_conversation(*peer);
    updates.contact_changed(*peer);
  }
  // The draft stays saved while it is shown: a crash does not take it.
  app.set_draft_text(peer ? updates.drafts().of(*peer) : QString());
  updates.scroll_to_end();
  updates.flush();
}

void send_message(ui::AppState& app, const Ctx& ctx, bool silent) {
  const std::string body = utf8(app.draft_text());
  if (trim_white_space(body).empty()) return;
  auto shared = ctx.shared;
  const auto peer = open_peer(shared);
  if (!peer) return;
  const std::int64_t ts = next_own_message_ts();
  std::uint64_t msg_id = 0;
  randombytes_buf(&msg_id, sizeof msg_id);
  net::msg::Chat chat{msg_id, ts, body, silent};
  // A message the peer could not read in one frame is refused here rather than kept in the
  // outbox, where it would be resent and refused forever.
  if (!net::fits_peer_frame(net::PeerMessage(chat))) {
    app.set_toast_text(QStringLiteral("Message too long to send"));
    return;
  }
  auto& updates = ModelUpdates::of(app, shared);
  if (!updates.own_sends().start(msg_id, *peer, app.draft_text())) return;
  // Stored and queued before it goes out: a message that reached the peer is never missing
  // here, and one that did not is sent again from the outbox. Its row shows once stored, and
  // only then the composer lets go of its text: a kill before the commit loses nothing sent.
  updates.write(store_job::Own{*peer, std::move(chat)});
}

void delete_message(ui::AppState& app, const Ctx& ctx, const QString& row_text, const QString& msg_text,
                    bool for_everyone) {
  app.set_delete_message_open(false);
  const std::int64_t row_id = parse_row_id(utf8(row_text));
  const std::uint64_t msg_id = parse_msg_id(utf8(msg_text));
  auto shared = ctx.shared;
  const auto peer = open_peer(shared);
  if (!peer) return;
  auto& updates = ModelUpdates::of(app, shared);
  // The peer is asked to delete only a message of this conversation, and at once, whatever the
  // store does with the delete. Not connected, it misses the request, which a delete kept
  // across a quit or a kill asks again at its next hello.
  const bool ask = for_everyone && msg_id != 0 && updates.shows_message(msg_id);
  const bool connected = shared.connected_peers->with([&](auto& peers) { return peers.count(*peer) > 0; });
  // Stored by the store writer, which tries it again should its write fail.
  if (row_id >= 0 || msg_id != 0) updates.write(store_job::Delete{*peer, row_id, msg_id, ask && !connected});
  if (ask) updates.writer()->ask_to_delete(*peer, msg_id);
  if (row_id >= 0) {
    updates.message_removed(row_id);
  } else if (msg_id != 0) {
    updates.messages_removed(msg_id, false);
  }
  updates.flush();
}

void copy_message_text(ui::AppState& app, const Ctx& ctx, const QString& text) { copy_to_clipboard(app, ctx, text); }

}  // namespace talvex::app::actions

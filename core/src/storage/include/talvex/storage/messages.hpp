#pragma once
// Conversation history (`messages`) and own messages awaiting acknowledgement (`outbox`).
// Bodies are stored only as at-rest blobs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/secret.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage {

struct StoredMessage {
  std::int64_t id = 0;  // local row id
  EndpointId channel_id{};
  EndpointId sender{};
  bool is_self = false;
  std::string body;
  std::int64_t ts = 0;           // milliseconds, the author's clock
  std::int64_t ts_received = 0;  // milliseconds, 0 = not set
  std::uint64_t msg_id = 0;
  bool delivered = false;
  bool operator==(const StoredMessage&) const = default;
};

struct LastMessage {
  std::string body;
  std::int64_t ts = 0;
  bool is_self = false;
  bool operator==(const LastMessage&) const = default;
};

struct OutboxEntry {
  std::uint64_t msg_id = 0;
  EndpointId to_peer{};
  std::string body;
  std::int64_t ts = 0;
  bool operator==(const OutboxEntry&) const = default;
};

Result<std::int64_t> insert_message(Connection& db, const AtRestKey& key,
                                    const EndpointId& channel, const EndpointId& sender,
                                    bool is_self, std::span<const std::uint8_t> body,
                                    std::int64_t ts, std::int64_t ts_received,
                                    std::uint64_t msg_id, bool delivered);
// The time a conversation is ordered by: received time where set, else the author's.
std::int64_t effective_ts(const StoredMessage& m);
// The newest `limit` messages by effective time (ties by row id), returned oldest first.
Result<std::vector<StoredMessage>> load_messages(Connection& db, const AtRestKey& key,
                                                 const EndpointId& channel, std::int64_t limit);
// The same page of the messages ordered before (`effective`, `id`).
Result<std::vector<StoredMessage>> load_messages_before(Connection& db, const AtRestKey& key,
                                                        const EndpointId& channel, std::int64_t effective,
                                                        std::int64_t id, std::int64_t limit);
Result<std::optional<LastMessage>> last_message(Connection& db, const AtRestKey& key,
                                                const EndpointId& channel);
// Counted up to kUnreadCounted: a friend's flood left unread would otherwise be counted whole
// again at each read of the contact list. A count at it may stand for more.
inline constexpr std::int64_t kUnreadCounted = 1000;
inline bool unread_at_cap(std::int64_t unread) { return unread >= kUnreadCounted; }
// Read up to the later of the stored reading and `read_up_to` (a reading not yet stored).
Result<std::int64_t> unread_count(Connection& db, const EndpointId& channel, std::int64_t read_up_to = 0);
Result<bool> has_incoming_message(Connection& db, const EndpointId& channel,
                                  std::uint64_t msg_id);
Result<void> mark_delivered(Connection& db, std::uint64_t msg_id);
// Own and incoming rows alike: the user's own deletions.
Result<std::int64_t> delete_message_by_msg_id(Connection& db, const EndpointId& channel,
                                              std::uint64_t msg_id);
// Only rows received from the peer: a peer's deletion request never removes own messages.
Result<std::int64_t> delete_incoming_message_by_msg_id(Connection& db, const EndpointId& channel,
                                                       std::uint64_t msg_id);
// One local row by its row id, if it belongs to `channel`.
Result<void> delete_message_row(Connection& db, const EndpointId& channel, std::int64_t id);

Result<void> enqueue_outbox(Connection& db, const AtRestKey& key, std::uint64_t msg_id,
                            const EndpointId& peer, std::span<const std::uint8_t> body,
                            std::int64_t ts);
Result<std::vector<OutboxEntry>> load_outbox(Connection& db, const AtRestKey& key,
                                             const EndpointId& peer);
Result<std::optional<EndpointId>> take_outbox_entry(Connection& db, std::uint64_t msg_id);
// What the outbox holds, without the bodies: each message's id and the peer it waits for.
struct OutboxId {
  EndpointId to_peer{};
  std::uint64_t msg_id = 0;
  bool operator==(const OutboxId&) const = default;
};
Result<std::vector<OutboxId>> list_outbox_ids(Connection& db);

// The delivery path, scoped to one peer: an acknowledgement counts only for the message sent
// to the peer that acknowledges it.
// Marks delivered the own messages of the conversation with `peer` that carry `msg_id`.
Result<void> mark_delivered_to(Connection& db, const EndpointId& peer, std::uint64_t msg_id);
// Removes the outbox row of `msg_id` when it is addressed to `peer`; true when one went.
Result<bool> take_outbox_entry_to(Connection& db, const EndpointId& peer, std::uint64_t msg_id);

// The peer's queued messages for sending again, oldest `ts` first. One row that cannot be
// opened does not hold back the others: it is listed with its error instead.
struct OutboxResend {
  std::vector<OutboxEntry> entries;
  std::vector<std::pair<std::uint64_t, Error>> unreadable;
};
Result<OutboxResend> load_outbox_for_resend(Connection& db, const AtRestKey& key, const EndpointId& peer);

// History kept in clear by a version before bodies were sealed (the side tables that opening
// such a store set aside): every row goes into `messages` sealed under `key`, then the side
// table is dropped; all or nothing. The number of rows moved.
Result<std::int64_t> seal_plaintext_backups(Connection& db, const AtRestKey& key);

}  // namespace talvex::storage

#pragma once
// Accepted contacts (`friends`), incoming friend requests (`pending_requests`) and the keys
// whose request was rejected (`rejected_requests`).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage {

struct StoredFriend {
  EndpointId endpoint_id{};
  std::string name;
  std::int64_t added_at = 0;  // seconds
  std::optional<std::string> username;
  bool muted = false;
  bool operator==(const StoredFriend&) const = default;
};

struct StoredRequest {
  EndpointId endpoint_id{};
  std::string claimed_name;
  std::int64_t asked_at = 0;  // seconds
  bool operator==(const StoredRequest&) const = default;
};

// By name, ASCII letters compared without case, then by id. A failed read is an error, never an
// empty list.
Result<std::vector<StoredFriend>> list_friends(Connection& db);
// Every friend's id, in no order: what the network side needs at unlock, without the rows.
Result<std::vector<EndpointId>> list_friend_ids(Connection& db);
// One friend; none for a stranger.
Result<std::optional<StoredFriend>> get_friend(Connection& db, const EndpointId& id);
Result<bool> is_friend(Connection& db, const EndpointId& id);
// Never an error: a failed query is logged and answers like a missing row (false, 0).
bool is_muted(Connection& db, const EndpointId& id);
std::int64_t get_last_read(Connection& db, const EndpointId& id);
Result<std::optional<EndpointId>> friend_by_pinned_username(Connection& db,
                                                            std::string_view username);
Result<std::vector<StoredRequest>> list_pending_requests(Connection& db);  // oldest first

// A request with its place in that order: `asked_at`, then `arrival` (the order they came in).
struct PlacedRequest {
  StoredRequest request;
  std::int64_t arrival = 0;
  bool operator==(const PlacedRequest&) const = default;
};
Result<std::vector<PlacedRequest>> list_placed_requests(Connection& db);  // oldest first
// One pending request; none when the key asks nothing.
Result<std::optional<PlacedRequest>> get_pending_request(Connection& db, const EndpointId& id);

Result<void> accept_request(Connection& db, const EndpointId& id, std::string_view name);
Result<void> add_friend_with_username(Connection& db, const EndpointId& id, std::string_view name,
                                      std::string_view username);
Result<void> upsert_friend_custom_name(Connection& db, const EndpointId& id, std::string_view name);
Result<void> set_announced_name(Connection& db, const EndpointId& id, std::string_view name);
Result<void> set_muted(Connection& db, const EndpointId& id, bool muted);
// Moves the friend's last reading forward to `up_to` (ms since the epoch), never back.
Result<void> set_last_read(Connection& db, const EndpointId& id, std::int64_t up_to);
// The friend with its conversation, outbox entries, request and saved draft; all or nothing.
Result<void> delete_friend(Connection& db, const EndpointId& id);
Result<void> upsert_pending_request(Connection& db, const EndpointId& id,
                                    std::string_view claimed_name);
Result<void> delete_pending_request(Connection& db, const EndpointId& id);

// Requests kept at most: a person goes through this many, a flood of fresh keys would only
// bury them. Past it the oldest go, to make room for the newest.
inline constexpr std::size_t kPendingRequestsKept = 100;
// Drops all but the `keep` newest requests; the keys dropped.
Result<std::vector<EndpointId>> drop_oldest_requests(Connection& db, std::size_t keep = kPendingRequestsKept);

// A rejection drops the request and is remembered, so the key's next hellos ask no more;
// adding the key by hand forgets it.
Result<void> reject_request(Connection& db, const EndpointId& id);
Result<bool> is_rejected(Connection& db, const EndpointId& id);
Result<void> forget_rejection(Connection& db, const EndpointId& id);

}  // namespace talvex::storage

/*
 * Takes in signed address records and answers queries for them. A record is verified, checked
 * against the expected identity and optionally the friend list, then accepted into the shared map,
 * written to the database and, for a friend, passed to the network as a dial address. Queries are
 * answered from the map alone.
 */
#include "talvex/app/events/addr_merge.hpp"

#include "talvex/discovery/reach.hpp"
#include "talvex/log.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/records/accept.hpp"
#include "talvex/records/addr.hpp"
#include "talvex/records/keys.hpp"
#include "talvex/storage/addr_records.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/friends.hpp"

namespace talvex::app {
namespace {

// A lookup that fails counts as "not a friend" after a rate-limited warning, so a database error
// makes callers refuse or skip the peer.
bool friend_of(SharedState& shared, const EndpointId& id) {
  auto answer = shared.db->with([&](storage::Connection& db) { return storage::is_friend(db, id); });
  if (!answer) {
    const auto who = storage::endpoint_id_text(id);
    log::limited(log::get("talvex_core"), spdlog::level::warn, "ask whether a peer is a friend", who,
                 "ask whether {} is a friend: {}", who, answer.error().full());
  }
  return answer && *answer;
}

}  // namespace

// Returns true once the map has accepted the record, even if writing it to the database then
// fails; that is only logged.
bool merge_addr_record(SharedState& shared, records::SignedAddr record,
                       const std::optional<EndpointId>& expected, bool peer_filter) {
  auto body = records::verify_addr_record(record);
  if (!body) return false;
  const EndpointId id = body->endpoint_id;
  if (!records::is_edwards_point(id)) return false;
  if (expected && *expected != id) return false;
  if (peer_filter) {
    // The own id passes the filter too, since it need not be in the friend list.
    const bool own = shared.my_id->get() == std::optional<EndpointId>(id);
    if (!own && !friend_of(shared, id)) return false;
  }
  const std::int64_t now = records::unix_now();
  auto accepted = shared.addr_map->with([&](records::AddrMap& map) {
    return records::accept_addr_record(map, std::move(record), now, expected);
  });
  if (!accepted) return false;

  // Reads from `accepted` from here on, because `record` was moved into the map's accept step.
  auto stored = shared.db->with([&](storage::Connection& db) {
    return storage::store_addr_record(db, accepted->endpoint_id, accepted->record, accepted->seq,
                                      accepted->expires_at);
  });
  if (!stored) {
    log::get("talvex_core")
        ->warn("persist addr record for {}: {}", storage::endpoint_id_text(id), stored.error().full());
  }
  if (friend_of(shared, id)) {
    if (auto dial = discovery::endpoint_addr_from_record(accepted->body)) {
      shared.send_net(net::cmd::SetPeerAddr{id, std::move(*dial)});
    }
  }
  return true;
}

void answer_addr_query(SharedState& shared, const EndpointId& requester, const EndpointId& queried) {
  // The record is copied out so that the reply is sent after the hold on the map has ended.
  std::optional<records::SignedAddr> found;
  shared.addr_map->with([&](records::AddrMap& map) {
    if (!records::is_edwards_point(queried)) return;
    auto it = map.find(queried);
    // A private record gets the same miss as an unknown id, so the reply does not tell the
    // requester that it exists.
    if (it == map.end() || it->second.body.private_) return;
    found = it->second.record;
  });
  net::PeerMessage answer;
  if (found) {
    answer = net::msg::AddrRecords{{std::move(*found)}};
  } else {
    answer = net::msg::AddrMiss{queried};
  }
  shared.send_net(net::cmd::Send{requester, std::move(answer)});
}

}  // namespace talvex::app

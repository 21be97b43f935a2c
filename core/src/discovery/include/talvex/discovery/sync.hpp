#pragma once
// The 45-second pass of the directory sync loop: digests to the connected friends, then
// fresh addresses for up to eight friends that are not connected.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "talvex/discovery/reach.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/records/accept.hpp"

namespace talvex::discovery {

inline constexpr std::size_t kOfflineFriendsPerPass = 8;

struct SyncPlan {
  // Every friend in list order with the seq of its cached record (0 for none).
  net::msg::AddrDigest digest;
  std::vector<p2p::EndpointId> connected;
  // The first friends that are not connected, at most kOfflineFriendsPerPass.
  std::vector<p2p::EndpointId> offline;
};

// Made under the locks of `connected_peers` and `addr_map` (and the database for the list).
SyncPlan plan_sync_pass(const std::vector<p2p::EndpointId>& friends,
                        const std::set<p2p::EndpointId>& connected_peers, const records::AddrMap& cache);

struct SyncPassHooks {
  // The plan, taken under the locks; a friend list that cannot be read gives no friends.
  std::function<SyncPlan()> plan;
  // Queues one Send per connected friend under one hold of the command queue.
  std::function<void(std::vector<std::pair<p2p::EndpointId, net::msg::AddrDigest>>)> send_digests;
  // A copy of the cached envelope of one friend, under the `addr_map` lock.
  std::function<std::optional<records::SignedAddr>(const p2p::EndpointId&)> cached_record;
  // merge_addr_record with the friend as the expected id, friends-only restriction off.
  std::function<void(records::SignedAddr, const p2p::EndpointId&)> merge;
  // Queues DialHint; dropped while the endpoint task is not running.
  std::function<void(const p2p::EndpointId&, p2p::EndpointAddr)> dial_hint;
};

asio::awaitable<void> sync_pass(const Reach& reach, const SyncPassHooks& hooks);

}  // namespace talvex::discovery

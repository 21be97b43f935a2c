/*
 * Plans and runs one address sync pass over the friend list. The plan pairs friend ids with cached
 * sequence numbers and splits friends by connection; the pass sends that digest to the connected
 * ones, then refreshes the offline ones one after another.
 */
#include "talvex/discovery/sync.hpp"

#include "talvex/discovery/directory.hpp"

namespace talvex::discovery {

SyncPlan plan_sync_pass(const std::vector<p2p::EndpointId>& friends,
                        const std::set<p2p::EndpointId>& connected_peers, const records::AddrMap& cache) {
  SyncPlan plan;
  for (const auto& id : friends) {
    auto it = cache.find(id);
    plan.digest.ids.push_back(id);
    // Keeps seqs parallel to ids; 0 stands for a friend with no cached record.
    plan.digest.seqs.push_back(it == cache.end() ? 0 : it->second.seq);
    if (connected_peers.contains(id)) {
      // Offline friends beyond the cap get no lookup in this pass but remain in the digest.
      plan.connected.push_back(id);
    } else if (plan.offline.size() < kOfflineFriendsPerPass) {
      plan.offline.push_back(id);
    }
  }
  return plan;
}

asio::awaitable<void> sync_pass(const Reach& reach, const SyncPassHooks& hooks) {
  const SyncPlan plan = hooks.plan();
  if (!plan.digest.ids.empty()) {
    std::vector<std::pair<p2p::EndpointId, net::msg::AddrDigest>> digests;
    for (const auto& id : plan.connected) digests.emplace_back(id, plan.digest);
    hooks.send_digests(std::move(digests));
  }
  const std::int64_t now = records::unix_now();
  for (const auto& id : plan.offline) {
    auto cached = hooks.cached_record(id);
    RefreshOutcome outcome = co_await refresh_friend_addr(reach, id, std::move(cached), now);
    if (outcome.record) hooks.merge(*outcome.record, id);
    if (outcome.addr) hooks.dial_hint(id, std::move(*outcome.addr));
  }
}

}  // namespace talvex::discovery

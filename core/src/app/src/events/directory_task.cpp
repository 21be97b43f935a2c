/*
 * Connects the directory sync loop to the application's shared state. The hook builders wrap the
 * database, the address map, the peer list and the network queue in callbacks, and the task hands
 * the loop three actions built on them: publish the own address, run a sync pass, and sweep
 * expired records. Records that come back through the hooks go through merge_addr_record, so they
 * get the same checks as others.
 */
#include "talvex/app/events/directory_task.hpp"

#include <algorithm>
#include <utility>

#include "talvex/app/events/addr_merge.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/discovery/directory.hpp"
#include "talvex/records/accept.hpp"
#include "talvex/storage/addr_records.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::app {
namespace {

std::vector<EndpointId> friend_ids(SharedState& shared) {
  return shared.db->with([](storage::Connection& db) {
    std::vector<EndpointId> ids;
    // An unreadable list counts as no friends, unlogged: each round reads it afresh.
    if (auto friends = storage::list_friends(db)) {
      for (const auto& f : *friends) ids.push_back(f.endpoint_id);
    }
    return ids;
  });
}

// Several commands under one hold of the queue, so no other command falls between them.
template <class Message>
void send_all(SharedState& shared, std::vector<std::pair<EndpointId, Message>> messages) {
  shared.net_tx->with([&](std::optional<net::NetCommandSender>& tx) {
    // Without a queue the whole batch is dropped and the caller is not told.
    if (!tx) return;
    for (auto& [to, message] : messages) tx->send(net::cmd::Send{to, net::PeerMessage(std::move(message))});
  });
}

// The publishing itself is an ordinary call; the coroutine around it only gives it the awaitable
// form that the loop's actions have.
asio::awaitable<void> publish_once(discovery::PublishHooks hooks) {
  discovery::publish_own_addr(hooks);
  co_return;
}

// The parameters are taken by value so that they live in the coroutine's frame. References could
// dangle once the pass suspends and the caller's objects are gone.
asio::awaitable<void> sync_once(discovery::Reach reach, discovery::SyncPassHooks hooks) {
  co_await discovery::sync_pass(reach, hooks);
}

asio::awaitable<void> sweep_once(SharedState shared) {
  sweep_expired_addr_records(shared);
  co_return;
}

}  // namespace

// Each hook that needs the state captures a copy of `shared`, not a reference to this function's
// parameter, which is gone by the time the hooks run.
discovery::PublishHooks publish_hooks(SharedState shared, std::optional<std::string> relay_url) {
  discovery::PublishHooks h;
  h.identity_key = [shared] {
    return shared.identity_key->with([](const std::optional<storage::IdentityKey>& key) {
      // Copies just the seed bytes out while the key is held; the result is empty while there is
      // no key.
      std::optional<p2p::SecretKey> copy;
      if (key) {
        copy.emplace();
        std::copy(key->seed().begin(), key->seed().end(), copy->begin());
      }
      return copy;
    });
  };
  h.has_direct_addr = [shared] { return shared.has_direct_addr->get(); };
  h.own_direct_addrs = [shared] {
    return shared.my_net_info->with([](const std::optional<p2p::EndpointAddr>& info) {
      std::vector<asio::ip::udp::endpoint> addrs;
      // Until the own network info is known the list is simply empty.
      if (info) addrs.assign(info->direct_addrs.begin(), info->direct_addrs.end());
      return addrs;
    });
  };
  h.connected_friends = [shared]() mutable {
    auto friends = friend_ids(shared);
    // The connected set is read once, so all friends are judged against the same snapshot.
    const auto connected = shared.connected_peers->get();
    std::erase_if(friends, [&](const EndpointId& id) { return !connected.contains(id); });
    return friends;
  };
  h.load_seq = [shared]() -> std::optional<std::uint64_t> {
    auto seq = shared.db->with([](storage::Connection& db) { return storage::get_my_addr_seq(db); });
    log_failure(seq, "read the own address record's sequence number");
    // A failed read gives nullopt and not 0, so the publisher can tell it from a real sequence
    // number.
    if (!seq) return std::nullopt;
    return *seq;
  };
  h.store_seq = [shared](std::uint64_t seq) {
    const auto kept = shared.db->with([&](storage::Connection& db) { return storage::set_my_addr_seq(db, seq); });
    log_failure(kept, "store the own address record's sequence number");
  };
  h.relay_url = [relay_url] { return relay_url; };
  // No expected id and no peer filter: the record is the own one, made here and not received from
  // a peer. The merge result is ignored.
  h.merge_own = [shared](records::SignedAddr record) mutable {
    merge_addr_record(shared, std::move(record), std::nullopt, false);
  };
  h.send_to_friends = [shared](std::vector<std::pair<EndpointId, net::msg::AddrRecord>> messages) mutable {
    send_all(shared, std::move(messages));
  };
  h.publish_addr = [shared](records::SignedAddr record) {
    shared.send_net(net::cmd::PublishAddr{std::move(record)});
  };
  h.zero_peer = [] { return discovery::zero_peer_id(); };
  return h;
}

discovery::SyncPassHooks sync_pass_hooks(SharedState shared) {
  discovery::SyncPassHooks h;
  h.plan = [shared]() mutable {
    // Friends and connected peers are fetched before the map is held, so the database is not
    // queried inside that hold.
    const auto friends = friend_ids(shared);
    const auto connected = shared.connected_peers->get();
    return shared.addr_map->with(
        [&](const records::AddrMap& cache) { return discovery::plan_sync_pass(friends, connected, cache); });
  };
  h.send_digests = [shared](std::vector<std::pair<EndpointId, net::msg::AddrDigest>> messages) mutable {
    send_all(shared, std::move(messages));
  };
  // Returns a copy, so the record stays valid after the map is released and changed by others.
  h.cached_record = [shared](const EndpointId& id) {
    return shared.addr_map->with([&](const records::AddrMap& cache) -> std::optional<records::SignedAddr> {
      auto it = cache.find(id);
      if (it == cache.end()) return std::nullopt;
      return it->second.record;
    });
  };
  // Passing `id` as the expected identity makes the merge refuse a record signed for someone else.
  // The friend filter is off, so no friend lookup decides whether the record is taken.
  h.merge = [shared](records::SignedAddr record, const EndpointId& id) mutable {
    merge_addr_record(shared, std::move(record), id, false);
  };
  h.dial_hint = [shared](const EndpointId& id, p2p::EndpointAddr addr) {
    shared.send_net(net::cmd::SetPeerAddr{id, std::move(addr)});
  };
  return h;
}

// One reading of the clock serves both the map and the table, so both are cut at the same moment.
void sweep_expired_addr_records(SharedState& shared) {
  const std::int64_t now = storage::unix_seconds();
  shared.addr_map->with([&](records::AddrMap& cache) { records::sweep_expired(cache, now); });
  // A failed delete is left for the next sweep; the cache is already clean.
  const auto kept =
      shared.db->with([&](storage::Connection& db) { return storage::delete_expired_addr_records(db, now); });
  log_failure(kept, "delete expired address records");
}

// Runs the loop until it ends. `wake` is moved into the loop, while the actions own their copies
// of the hooks, so nothing refers back to the caller.
asio::awaitable<void> directory_task(SharedState shared, net::Receiver<PublishWake> wake,
                                     discovery::Reach reach, discovery::SyncLoopSettings settings) {
  discovery::SyncLoopActions actions;
  // The hooks are built once and copied into a fresh coroutine at each call, so one run does not
  // depend on the lifetime of another.
  actions.publish_own_addr = [hooks = publish_hooks(shared, reach.relay_url)] { return publish_once(hooks); };
  actions.sync_pass = [reach, hooks = sync_pass_hooks(shared)] { return sync_once(reach, hooks); };
  actions.sweep = [shared] { return sweep_once(shared); };
  co_await discovery::directory_sync_loop(std::move(wake), settings, std::move(actions));
}

// The hook keeps `reach` and passes a copy to each publish, so it can be called repeatedly.
net::PublishAddrHook directory_publish_hook(discovery::Reach reach) {
  return [reach](p2p::Endpoint endpoint, records::SignedAddr record) {
    return discovery::publish_to_directory(std::move(endpoint), reach, std::move(record));
  };
}

}  // namespace talvex::app

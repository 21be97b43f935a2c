#pragma once
// The controller's whole mutable state: fifteen shared handles, each to one separately
// locked value (the peers barred as update sources are the update loop's own). Copying a SharedState copies the handles, never the values, so every copy
// sees the same state. Where two locks are held at once, `at_rest_key` comes first and
// `db` last.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "talvex/net/net_types.hpp"
#include "talvex/records/accept.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/secret.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::app {

using EndpointId = p2p::EndpointId;

// One value behind its own lock. with() runs a function on the value under the lock.
template <class T>
class Locked {
 public:
  Locked() requires std::is_default_constructible_v<T> = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Replaces the value and hands back the old one, so it is dropped outside the lock.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

 private:
  std::mutex mutex_;
  T value_{};
};

template <class T>
using Shared = std::shared_ptr<Locked<T>>;

// An empty wake-up for the directory task.
struct PublishWake {};

struct SharedState {
  Shared<storage::Connection> db;
  Shared<std::optional<storage::AtRestKey>> at_rest_key;
  Shared<std::optional<storage::IdentityKey>> pending_secret;
  Shared<std::vector<EndpointId>> contact_order;
  Shared<std::set<EndpointId>> connected_peers;
  Shared<std::optional<EndpointId>> open_chat;
  Shared<std::optional<EndpointId>> my_id;
  Shared<std::optional<storage::IdentityKey>> identity_key;
  Shared<std::optional<net::NetCommandSender>> net_tx;
  std::shared_ptr<net::EndpointSlot> endpoint_slot;
  Shared<std::map<EndpointId, std::string>> peer_versions;
  Shared<records::AddrMap> addr_map;
  Shared<std::optional<p2p::EndpointAddr>> my_net_info;
  Shared<std::uint32_t> has_direct_addr;
  Shared<std::optional<net::Sender<PublishWake>>> addr_publish_tx;

  // The start-up sequence builds exactly one, around the open database.
  static SharedState create(storage::Connection db);

  // Puts a command on the queue when the network is up; otherwise it is dropped.
  void send_net(net::NetCommand command) const;
  // The bound endpoint's id, else the unlocked account's key: the same id before the endpoint
  // is up. None while locked.
  std::optional<EndpointId> own_id() const;
};

}  // namespace talvex::app

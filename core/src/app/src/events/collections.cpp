/*
 * Small helpers that turn shared state, address maps and friend lists into plain lists for other
 * code. Apart from the identity key, which is read from the shared state, they work only on their
 * arguments and return new containers.
 */
#include "talvex/app/events/collections.hpp"

#include "talvex/discovery/reach.hpp"

namespace talvex::app {

// Builds a second key from the seed, so the caller owns its own and the shared one stays in place.
// Gives nullopt while no key is set.
std::optional<storage::IdentityKey> identity_key_clone(SharedState& shared) {
  return shared.identity_key->with([](std::optional<storage::IdentityKey>& key) -> std::optional<storage::IdentityKey> {
    if (!key) return std::nullopt;
    return storage::IdentityKey::from_seed(key->seed());
  });
}

// Entries whose record yields no dial address are left out, so the result may be shorter than the
// map.
std::vector<std::pair<EndpointId, p2p::EndpointAddr>> collect_addr_map_items(const records::AddrMap& map) {
  std::vector<std::pair<EndpointId, p2p::EndpointAddr>> out;
  for (const auto& [id, entry] : map) {
    if (auto dial = discovery::endpoint_addr_from_record(entry.body)) out.emplace_back(id, std::move(*dial));
  }
  return out;
}

std::vector<records::DirectAddr> collect_addr_entries(const std::vector<records::SocketAddr>& addrs) {
  std::vector<records::DirectAddr> out;
  out.reserve(addrs.size());
  for (const auto& a : addrs) out.push_back(records::direct_addr_from_socket(a));
  return out;
}

// Keeps the order of `friends`; ids in `set` that belong to no friend are dropped.
std::vector<EndpointId> collect_addr_items(std::vector<storage::StoredFriend> friends, const std::set<EndpointId>& set) {
  std::vector<EndpointId> out;
  for (const auto& f : friends) {
    if (set.count(f.endpoint_id) > 0) out.push_back(f.endpoint_id);
  }
  return out;
}

std::vector<EndpointId> collect_friend_ids(std::vector<storage::StoredFriend> friends) {
  std::vector<EndpointId> out;
  out.reserve(friends.size());
  for (const auto& f : friends) out.push_back(f.endpoint_id);
  return out;
}

// Splits `ids` into members of `set` and the rest, each in the original order: ids a, b, c with
// the set {b} give {b} and {a, c}.
std::pair<std::vector<EndpointId>, std::vector<EndpointId>> collect_dir_records(std::vector<EndpointId> ids,
                                                                                const std::set<EndpointId>& set) {
  std::pair<std::vector<EndpointId>, std::vector<EndpointId>> out;
  for (const auto& id : ids) (set.count(id) > 0 ? out.first : out.second).push_back(id);
  return out;
}

// The result lines up with `ids` by index, so an id missing from the map yields 0 instead of being
// skipped.
std::vector<std::uint64_t> collect_record_seqs(const std::vector<EndpointId>& ids, const records::AddrMap& map) {
  std::vector<std::uint64_t> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = map.find(id);
    out.push_back(it == map.end() ? 0 : it->second.seq);
  }
  return out;
}

}  // namespace talvex::app

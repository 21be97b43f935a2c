#pragma once
// Small list builders over shared maps and stored lists for the bring-up, the own address
// publisher and the directory task. None takes a lock: the caller holds the lock of what it
// passes for the duration of the call.
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "talvex/app/shared_state.hpp"
#include "talvex/records/accept.hpp"
#include "talvex/records/addr.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"

namespace talvex::app {

// A private copy of the identity signing key; none while locked. Takes `identity_key` alone.
std::optional<storage::IdentityKey> identity_key_clone(SharedState& shared);

// Each cached record that gives a dialing address, in map order.
std::vector<std::pair<EndpointId, p2p::EndpointAddr>> collect_addr_map_items(const records::AddrMap& map);
std::vector<records::DirectAddr> collect_addr_entries(const std::vector<records::SocketAddr>& addrs);
// The friends whose id is in `set`, in friend-list order.
std::vector<EndpointId> collect_addr_items(std::vector<storage::StoredFriend> friends, const std::set<EndpointId>& set);
std::vector<EndpointId> collect_friend_ids(std::vector<storage::StoredFriend> friends);
// The ids found in `set` and the ids not found in it, each in input order.
std::pair<std::vector<EndpointId>, std::vector<EndpointId>> collect_dir_records(std::vector<EndpointId> ids,
                                                                                const std::set<EndpointId>& set);
// The cached record's seq per id, 0 for none.
std::vector<std::uint64_t> collect_record_seqs(const std::vector<EndpointId>& ids, const records::AddrMap& map);

}  // namespace talvex::app

#pragma once
// The client side of the directory ("zero peer") protocol "talvex-dir/1".
#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "talvex/discovery/reach.hpp"
#include "talvex/error.hpp"
#include "talvex/p2p/connection.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/records/dir_proto.hpp"

namespace talvex::discovery {

// The maker's directory peer, replaced by TALVEX_ZERO_PEER.
inline constexpr const char* kBuiltinZeroPeer =
    "477fb794bdebda486c0808c9b004214a253d99d011a5ead9dee008f13f8c6191";
inline constexpr const char* kZeroPeerVariable = "TALVEX_ZERO_PEER";

// Reads the environment on every call.
std::optional<p2p::EndpointId> zero_peer_id();

// One request and its answer on an open connection; Choked and Error are answers here.
asio::awaitable<Result<records::DirResponse>> dir_exchange(p2p::Connection& connection,
                                                           const records::DirRequest& request);

// One request from a temporary anonymous endpoint, bound for it and closed after it.
asio::awaitable<Result<records::DirResponse>> directory_request(const Reach& reach,
                                                                const p2p::EndpointId& zero_peer,
                                                                records::DirRequest request);

// The directory's live, verified record for `id`; nothing when it has none or only an
// expired one.
asio::awaitable<Result<std::optional<records::SignedAddr>>> lookup_on_directory(
    const Reach& reach, const p2p::EndpointId& zero_peer, const p2p::EndpointId& id);

// Deposits the own public record from the main endpoint; the caller logs a failure.
asio::awaitable<Result<void>> put_on_directory(p2p::Endpoint& main, const Reach& reach,
                                               const p2p::EndpointId& zero_peer,
                                               records::SignedAddr record);

// The endpoint task's deposit of the own record: resolves the zero peer (nothing happens
// without one), puts the record from the main endpoint, and logs a failure at debug level
// as "directory publish failed: {}" under talvex_core::net. Nothing is retried.
asio::awaitable<void> publish_to_directory(p2p::Endpoint main, Reach reach, records::SignedAddr record);

// What refreshing one offline friend gives: nothing, an address only, or a fresh record
// with its address.
struct RefreshOutcome {
  std::optional<records::SignedAddr> record;
  std::optional<p2p::EndpointAddr> addr;
};

// From the cached record while it is alive, else from the directory; an expired cached
// record's address is the fallback.
asio::awaitable<RefreshOutcome> refresh_friend_addr(const Reach& reach,
                                                    const p2p::EndpointId& friend_id,
                                                    std::optional<records::SignedAddr> cached,
                                                    std::int64_t now);

}  // namespace talvex::discovery

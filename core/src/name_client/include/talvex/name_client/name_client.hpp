#pragma once
// The client of the username registry ("name peer") protocol "talvex-names/0": register the
// own username with a signed claim, resolve a username to its owner's endpoint id. Each
// operation makes one connection, one request, one answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "talvex/discovery/reach.hpp"
#include "talvex/error.hpp"
#include "talvex/p2p/connection.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/records/claim.hpp"
#include "talvex/records/name_proto.hpp"

namespace talvex::name_client {

// The registry is the one TALVEX_NAME_PEER names; there is no built-in one.
inline constexpr const char* kNamePeerVariable = "TALVEX_NAME_PEER";

// How long a connected registry may take to answer: keep-alives hold a connection to a
// registry that never answers open for good.
inline constexpr std::chrono::milliseconds kAnswerLimit{20000};

std::optional<p2p::EndpointId> name_peer_id();

// True for the failures that mean the registry was not reached or did not answer, as opposed
// to an answer that refused or could not be read.
bool registry_unreachable(const Error& error);

asio::awaitable<Result<records::NameResponse>> name_exchange(p2p::Connection& connection,
                                                             const records::NameRequest& request);

// Over the main endpoint when one is given, else over a temporary endpoint under the given
// identity (anonymous without one). The identity copy is wiped before this returns.
asio::awaitable<Result<records::NameResponse>> connect_name_peer(
    const discovery::Reach& reach, std::optional<p2p::SecretKey> identity,
    records::NameRequest request, std::optional<p2p::Endpoint> main_endpoint,
    p2p::EndpointId name_peer, std::chrono::milliseconds answer_limit = kAnswerLimit);

// The seq the registry reports for the accepted claim.
asio::awaitable<Result<std::uint64_t>> register_name(const discovery::Reach& reach,
                                                     std::string username, std::uint64_t seq,
                                                     p2p::SecretKey identity,
                                                     std::optional<p2p::Endpoint> main_endpoint,
                                                     p2p::EndpointId name_peer,
                                                     std::chrono::milliseconds answer_limit = kAnswerLimit);

struct ResolvedName {
  p2p::EndpointId owner{};
  records::ClaimBody claim;
};

// Nothing when no one holds the name.
asio::awaitable<Result<std::optional<ResolvedName>>> resolve_name(
    const discovery::Reach& reach, std::string username,
    std::optional<p2p::Endpoint> main_endpoint, p2p::EndpointId name_peer,
    std::chrono::milliseconds answer_limit = kAnswerLimit);

}  // namespace talvex::name_client

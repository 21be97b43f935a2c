#pragma once
// Outgoing dial attempts and the routing of incoming connections by protocol id.
#include <optional>

#include <asio/awaitable.hpp>

#include "talvex/net/net_types.hpp"
#include "talvex/net/session.hpp"

namespace talvex::net {

// Connects to `addr` on "talvex/1", opens the stream and starts the session, whose reader keeps
// to `limits`; a failure is logged and reported as DialFailed.
asio::awaitable<void> connect_peer(p2p::Endpoint endpoint, EndpointId peer, p2p::EndpointAddr addr,
                                   OwnProfile profile, SessionEventSender sessions, ReadLimits limits);

// Completes an incoming connection's handshake and hands it to the seeder or a new session.
asio::awaitable<void> route_connection(p2p::Incoming incoming, NetEventSender events,
                                       SessionEventSender sessions, OwnProfile profile,
                                       std::optional<SeederSender> seeder, ReadLimits limits);

}  // namespace talvex::net

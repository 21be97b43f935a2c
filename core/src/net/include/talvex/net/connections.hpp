#pragma once
// Outgoing dial attempts and the routing of incoming connections by protocol id.
#include <atomic>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "talvex/net/net_types.hpp"
#include "talvex/net/session.hpp"

namespace talvex::net {

// One dial's standing. The endpoint task drops a dial that a newer one or the friend's own session
// has made pointless: it no longer waits for it, and whatever it brings is let go.
struct DialTicket {
  std::uint64_t attempt = 0;
  std::atomic<bool> dropped{false};
  // Shared by the dials that go on beside each other: the first to connect becomes the session.
  std::shared_ptr<std::atomic<bool>> landed = std::make_shared<std::atomic<bool>>(false);
  // Shared by the friend's dials until one gets through: the first of them to fail logs a
  // warning, the rest of the run of failures do not.
  std::shared_ptr<std::atomic<bool>> failure_logged = std::make_shared<std::atomic<bool>>(false);
};

// Connects to `addr` on "talvex/1", opens the stream and starts the session, whose reader keeps
// to `limits`; a failure is reported as DialFailed, and logged when it is the first of a run. A dial dropped meanwhile closes
// what it made and reports nothing; so does one that connects after another dial beside it,
// which reports DialFailed besides, unlogged.
asio::awaitable<void> connect_peer(p2p::Endpoint endpoint, EndpointId peer, p2p::EndpointAddr addr,
                                   OwnProfile profile, SessionEventSender sessions, ReadLimits limits,
                                   std::shared_ptr<const DialTicket> ticket);

// Completes an incoming connection's handshake and hands it to the seeder or a new session.
asio::awaitable<void> route_connection(p2p::Incoming incoming, NetEventSender events,
                                       SessionEventSender sessions, OwnProfile profile,
                                       std::optional<SeederSender> seeder, ReadLimits limits);

}  // namespace talvex::net

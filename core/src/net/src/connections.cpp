#include "talvex/net/connections.hpp"

#include "net_log.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/log_limit.hpp"

namespace talvex::net {
asio::awaitable<void> connect_peer(p2p::Endpoint endpoint, EndpointId peer, p2p::EndpointAddr addr,
                                   OwnProfile profile, SessionEventSender sessions, ReadLimits limits,
                                   std::shared_ptr<const DialTicket> ticket) {
  // Named, not a temporary: GCC 12 destroys temporaries inside co_await expressions twice.
  std::string alpn = kPeerAlpn;
  auto connection = co_await endpoint.connect(std::move(addr), std::move(alpn));
  if (!connection) {
    if (ticket->dropped) co_return;
    const auto who = codec::hex_encode(peer);
    // A friend that stays away is tried again all day: the endpoint task says once it is reached.
    const auto level = ticket->failure_logged->exchange(true) ? spdlog::level::debug : spdlog::level::warn;
    log::limited(net_log(), level, "connect to", who, "connect to {}: {}", who, connection.error().full());
    sessions.send(sev::DialFailed{peer, ticket->attempt, connection.error().kind() == ErrorKind::Unreachable});
    co_return;
  }
  if (ticket->dropped) {
    connection->close(0, "dial no longer needed");
    co_return;
  }
  // Let go before a stream opens on it: the friend then never has it as a session, and cannot
  // keep it while this side keeps the other.
  if (ticket->landed->exchange(true)) {
    connection->close(0, "dial no longer needed");
    sessions.send(sev::DialFailed{peer, ticket->attempt});
    co_return;
  }
  auto stream = co_await connection->open_bi();
  if (!stream) {
    ticket->landed->store(false);
    if (!ticket->dropped) {
      const auto who = codec::hex_encode(peer);
      log::limited(net_log(), spdlog::level::warn, "open_bi to", who, "open_bi to {}: {}", who, stream.error().full());
      sessions.send(sev::DialFailed{peer, ticket->attempt});
    }
    connection->close(0, "open_bi failed");
    co_return;
  }
  start_session(co_await asio::this_coro::executor, std::move(*connection), peer, true, std::move(*stream),
                profile, std::move(sessions), std::move(limits));
}

asio::awaitable<void> route_connection(p2p::Incoming incoming, NetEventSender events,
                                       SessionEventSender sessions, OwnProfile profile,
                                       std::optional<SeederSender> seeder, ReadLimits limits) {
  // Who dialled is known by its address until the handshake proves a key.
  const auto from = incoming.remote_address();
  auto connection = co_await incoming.connection();
  if (!connection) {
    const auto text = connection.error().full();
    const auto address = from.address().to_string();
    // The controller logs it again: it hears of it as often as it is written here.
    if (log::limited(net_log(), spdlog::level::warn, "incoming await", address, "incoming await: {}", text)) {
      events.send(ev::NetError{"accept: " + text});
    }
    co_return;
  }
  // The peer is whoever proved its key in the handshake, never what a message claims.
  const EndpointId peer = connection->remote_id();
  const auto who = codec::hex_encode(peer);
  if (connection->alpn() == kUpdateAlpn) {
    if (!seeder) {
      log::limited(net_log(), spdlog::level::warn, "UPDATE_ALPN connection but no seeder mounted", who,
                   "UPDATE_ALPN connection but no seeder mounted");
      connection->close(0, "no seeder");
    } else if (!seeder->send(SeederConnection{*connection, peer})) {
      log::limited(net_log(), spdlog::level::warn, "update seeder dropped receiver", who,
                   "update seeder dropped receiver");
      connection->close(0, "no seeder");
    }
    co_return;
  }
  auto stream = co_await connection->accept_bi();
  if (!stream) {
    log::limited(net_log(), spdlog::level::warn, "accept_bi from", who, "accept_bi from {}: {}", who,
                 stream.error().full());
    connection->close(0, "no stream");
    co_return;
  }
  start_session(co_await asio::this_coro::executor, std::move(*connection), peer, false, std::move(*stream),
                profile, std::move(sessions), std::move(limits));
}

}  // namespace talvex::net

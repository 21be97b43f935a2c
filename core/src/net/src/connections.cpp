#include "talvex/net/connections.hpp"

#include "net_log.hpp"
#include "talvex/codec/hex.hpp"

namespace talvex::net {
asio::awaitable<void> connect_peer(p2p::Endpoint endpoint, EndpointId peer, p2p::EndpointAddr addr,
                                   OwnProfile profile, SessionEventSender sessions) {
  // Named, not a temporary: GCC 12 destroys temporaries inside co_await expressions twice.
  std::string alpn = kPeerAlpn;
  auto connection = co_await endpoint.connect(std::move(addr), std::move(alpn));
  if (!connection) {
    net_log()->warn("connect to {}: {}", codec::hex_encode(peer), connection.error().full());
    sessions.send(sev::DialFailed{peer});
    co_return;
  }
  auto stream = co_await connection->open_bi();
  if (!stream) {
    net_log()->warn("open_bi to {}: {}", codec::hex_encode(peer), stream.error().full());
    sessions.send(sev::DialFailed{peer});
    connection->close(0, "open_bi failed");
    co_return;
  }
  start_session(co_await asio::this_coro::executor, std::move(*connection), peer, true, std::move(*stream),
                profile, std::move(sessions));
}

asio::awaitable<void> route_connection(p2p::Incoming incoming, NetEventSender events,
                                       SessionEventSender sessions, OwnProfile profile,
                                       std::optional<SeederSender> seeder) {
  auto connection = co_await incoming.connection();
  if (!connection) {
    const auto text = connection.error().full();
    net_log()->warn("incoming await: {}", text);
    events.send(ev::NetError{"accept: " + text});
    co_return;
  }
  // The peer is whoever proved its key in the handshake, never what a message claims.
  const EndpointId peer = connection->remote_id();
  if (connection->alpn() == kUpdateAlpn) {
    if (!seeder) {
      net_log()->warn("UPDATE_ALPN connection but no seeder mounted");
      connection->close(0, "no seeder");
    } else if (!seeder->send(SeederConnection{*connection, peer})) {
      net_log()->warn("update seeder dropped receiver");
      connection->close(0, "no seeder");
    }
    co_return;
  }
  auto stream = co_await connection->accept_bi();
  if (!stream) {
    net_log()->warn("accept_bi from {}: {}", codec::hex_encode(peer), stream.error().full());
    connection->close(0, "no stream");
    co_return;
  }
  start_session(co_await asio::this_coro::executor, std::move(*connection), peer, false, std::move(*stream),
                profile, std::move(sessions));
}

}  // namespace talvex::net

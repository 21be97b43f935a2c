#pragma once
// Transport settings of every endpoint and connection, and the limits that keep a peer's memory use bounded.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talvex::p2p {

struct TransportSettings {
  // Packets stay at this size: path MTU discovery is off unless enabled.
  std::size_t initial_mtu = 1200;
  bool mtu_discovery = false;
  // A PING after this much quiet keeps the path and the peer's idle timer alive; zero turns it off.
  std::chrono::milliseconds keep_alive{15000};
  // A connection that hears nothing for this long is closed.
  std::chrono::milliseconds idle_timeout{45000};
  // Bounds connect() and the accepting side's handshake.
  std::chrono::milliseconds handshake_timeout{10000};
  // Bounds open_bi() while the peer grants no stream.
  std::chrono::milliseconds open_timeout{10000};
  // A dialled connection that runs through a relay checks the peer's direct addresses at once
  // (and again for each new address it is given) and moves to the first that answers; one whose
  // path has died checks the other path likewise. While none answers, it checks again after this
  // long, then twice as long each further time up to a minute without a path, and four times as
  // long up to ten minutes on a relay while the chat is idle (this long while messages flow).
  // Zero: only when something changes (a local address, the peer's address, the relay client's
  // connection).
  std::chrono::milliseconds path_retry{2000};

  // Streams the peer may have open at once on one connection.
  std::uint64_t max_streams = 128;
  // Unidirectional streams the peer may open at once; their data is read and thrown away. None by
  // default; HTTP/3 peers want 3 before they finish a handshake.
  std::uint64_t ignored_uni_streams = 0;
  // Bytes received but not yet read, per stream and per connection (the flow-control windows).
  std::uint64_t stream_receive_window = 1 << 20;
  std::uint64_t receive_window = 4 << 20;
  // Bytes written but not yet acknowledged, per stream; write_all waits while the buffer is full.
  std::size_t stream_send_buffer = 1 << 20;
  // Incoming connections not yet taken by accept(); more are refused.
  std::size_t accept_backlog = 256;
  // Connections per endpoint, incoming and outgoing together; more are refused.
  std::size_t max_connections = 4096;
};

}  // namespace talvex::p2p

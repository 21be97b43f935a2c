#pragma once
// A QUIC connection with an authenticated peer. Handles are cheap to copy and safe to use from
// several tasks; the connection closes when close() is called, when its endpoint shuts down, or when
// the last handle to it (connection or stream) is gone.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "talvex/error.hpp"
#include "talvex/p2p/close_reason.hpp"
#include "talvex/p2p/endpoint_id.hpp"
#include "talvex/p2p/stream.hpp"

namespace talvex::p2p {

namespace detail {
struct ConnHandle;
}

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<detail::ConnHandle> h) : h_(std::move(h)) {}

  // The peer's Ed25519 key, verified in the handshake.
  EndpointId remote_id() const;
  // The protocol id agreed in the handshake.
  const std::string& alpn() const;
  // The peer's address on the path in use now; a connection through a relay shows a synthetic
  // address in fd00::/8, and moves to a direct address once one answers.
  asio::ip::udp::endpoint remote_address() const;
  // How many rounds of checks whether another path answers have ended (it moves to one that
  // does): a count, so that a round too short to be seen running is not missed.
  std::uint64_t path_checks_ended() const;

  // Opens a stream; waits while the peer grants no more streams (bounded by the open timeout).
  asio::awaitable<Result<BiStream>> open_bi();
  // Waits for the next stream the peer opens.
  asio::awaitable<Result<BiStream>> accept_bi();
  // Waits until the connection has ended, for whatever reason.
  asio::awaitable<CloseReason> closed();
  // Closes at once with an application code and reason; unsent and unacknowledged data is lost.
  void close(std::uint64_t code, std::string_view reason);

  // What shows the chat in use (the checks of the other path start over at once and keep their
  // first step while it lasts; a relay client hurries): by default any stream data either way.
  // A caller whose streams also carry traffic of its own schedule (an address sync every 45 s)
  // turns that off with use_told_by_caller() and calls in_use() for each message that counts.
  // Then, too, what goes unacknowledged asks for an answer (questions every 2 s, the path counted
  // as failed) only if some of it went while the chat was in use: a keep-alive or such traffic
  // sent to a friend that went away without closing costs no more than one that closed.
  void use_told_by_caller();
  void in_use();

 private:
  std::shared_ptr<detail::ConnHandle> h_;
};

}  // namespace talvex::p2p

#pragma once
// A QUIC endpoint named by an Ed25519 key: it dials other endpoints by id and address and accepts
// connections on the protocol ids it offers. Handles are cheap to copy and safe to use from several
// tasks; the endpoint shuts down when close() is called or its last handle is gone (which closes
// its connections too).
//
// Every operation is an asio::awaitable to co_await from a coroutine on any executor. With GCC 12,
// do not put a lambda temporary inside a co_await expression (co_await f([x]{...})): GCC destroys
// it twice. Build the awaitable in a statement of its own first.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "talvex/error.hpp"
#include "talvex/p2p/connection.hpp"
#include "talvex/p2p/endpoint_addr.hpp"
#include "talvex/p2p/endpoint_id.hpp"
#include "talvex/p2p/settings.hpp"

namespace talvex::p2p {

namespace detail {
class EndpointImpl;
struct EndpointAnchor;
class AddrWatch;
class IncomingState;
}  // namespace detail

// The relay clients' waits: the first and longest wait between tries, the hurried one and the
// length of a burst of hurried tries, a try's limit, the keep-alive's interval, and the SYN's
// (RelayClientOptions).
struct RelayTimers {
  std::chrono::milliseconds backoff_initial;
  std::chrono::milliseconds backoff_max;
  std::chrono::milliseconds backoff_hurried;
  std::chrono::milliseconds hurry_burst;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds keepalive_interval;
  std::chrono::milliseconds syn_interval{1000};
};

// The 32-byte Ed25519 secret key (the seed); the endpoint id is its public key.
using SecretKey = std::array<std::uint8_t, 32>;

struct EndpointOptions {
  // None: a fresh random key, for a temporary endpoint.
  std::optional<SecretKey> secret_key;
  // Protocol ids accepted on incoming connections; empty: incoming connections are refused.
  std::vector<std::string> alpns;
  TransportSettings transport;
  // Sockets to bind; by default one IPv4 and one IPv6 socket on all interfaces, ports chosen by the system.
  std::vector<asio::ip::udp::endpoint> bind_addrs = {
      {asio::ip::address_v4::any(), 0}, {asio::ip::address_v6::any(), 0}};
  // For each entry of bind_addrs that leaves its port to the system: a port to take while it is
  // free (0: none), such as the one the last run had, so that the addresses it gave out still
  // lead here. A taken one is left to its holder.
  std::vector<std::uint16_t> ports_if_free;
  // The home relay ("https://host[:port]"; "http://" only for loopback and private tests). The
  // endpoint stays connected to it, can be reached through it by id alone, and lists it in its
  // address while connected. None: direct addresses only.
  std::optional<std::string> relay_url;
  // Tests only: trust this PEM CA file for https:// relays instead of the system trust store.
  std::string relay_trust_file_for_tests;
  // A client opened for another peer's relay is closed after this long without a datagram.
  std::chrono::milliseconds relay_idle_close{60000};
  // Tests only: the relay clients' waits in place of their own.
  std::optional<RelayTimers> relay_timers_for_tests;
};

// A connection that arrived; its handshake may still be running.
class Incoming {
 public:
  Incoming() = default;
  explicit Incoming(std::shared_ptr<detail::IncomingState> s) : s_(std::move(s)) {}
  asio::ip::udp::endpoint remote_address() const;
  // Waits for the handshake: the connection, or why it failed.
  asio::awaitable<Result<Connection>> connection();

 private:
  std::shared_ptr<detail::IncomingState> s_;
};

// The stream of the endpoint's own address: next() gives the current value at once, then waits for
// each change; none once the endpoint has shut down.
class AddrWatcher {
 public:
  AddrWatcher() = default;
  explicit AddrWatcher(std::shared_ptr<detail::AddrWatch> w) : w_(std::move(w)) {}
  asio::awaitable<std::optional<EndpointAddr>> next();

 private:
  std::shared_ptr<detail::AddrWatch> w_;
};

class Endpoint {
 public:
  Endpoint() = default;
  // Binds the sockets; the endpoint runs its I/O on the given executor.
  static Result<Endpoint> bind(asio::any_io_executor executor, EndpointOptions options);

  EndpointId id() const;
  // The bound socket addresses (wildcard addresses as bound, with the ports chosen).
  std::vector<asio::ip::udp::endpoint> bound_addrs() const;
  // The own address now: id, direct socket addresses and the home relay while connected to it.
  EndpointAddr addr() const;
  // Each change of addr(): the direct addresses as soon as the kernel tells of an interface
  // address that came or went, the relay as its client connects or loses its connection.
  AddrWatcher watch_addr() const;

  // Dials addr.id on the protocol id alpn at its direct addresses, each a quarter second after the
  // one before (not after it has failed), and through its relay; with both, the relay starts a
  // moment after the direct tries, and the first handshake to finish wins (the others are
  // closed). Succeeds once the peer has proved
  // its key and confirmed the handshake. A connection made through the relay moves to a direct
  // address of addr once one answers. While it
  // lives, the connection keeps the other path in view: when its path dies (data or a keep-alive
  // unacknowledged for well under a second, or the relay client's lost connection), it moves to
  // the other within about a second if that answers. While it runs on the relay, or has no path
  // that answers, it checks the other again on a backoff (see TransportSettings::path_retry), at
  // once when a local address changes or the relay client connects again. A dial through a relay
  // the peer is not connected to fails as soon as the relay says so; when no try lands and a
  // relay said so, the failure is of kind ErrorKind::Unreachable (the peer is not there).
  asio::awaitable<Result<Connection>> connect(EndpointAddr addr, std::string alpn);
  // Peers to reach wait on these relays (empty: on none): their clients and the home relay's are
  // hurried in bursts, each about 30 s after a sign of the way (a login, the relay heard, a
  // rouse) at most, then go on at their backoff (a connected one pings every second within a
  // burst). Each call replaces the one before.
  void want_relays(const std::set<std::string>& urls);
  // The way out may be back (the user wrote to a peer that waits): a new burst on every relay
  // client. The endpoint rouses them itself when a local address changes and when a packet
  // comes after a silence of more than the keep-alive interval.
  void rouse_relays();
  // A peer reached through these relays went away without closing: the connected clients among
  // them and the home relay's check their links with a burst of pings.
  void check_relays(const std::set<std::string>& urls);
  // A newer address of a peer: the live connections dialled to it keep it as their other path,
  // and one that runs on a relay checks the direct addresses new in it. A connection the peer
  // made to this endpoint, now or later, knocks on its direct addresses while it runs on a relay
  // (a copy of a PING on the path retry's backoff): the peer checks the route it hears it from.
  // At most a few addresses, never one of this endpoint's own sockets; no data goes to one
  // before it has answered.
  void update_peer(const EndpointAddr& addr);
  // The next incoming connection; none once the endpoint has closed.
  asio::awaitable<std::optional<Incoming>> accept();
  // Closes every connection and the sockets; waits until the connections have finished closing.
  // The peers read `code` and `reason` as the application's.
  asio::awaitable<void> close(std::uint64_t code = 0, std::string_view reason = {});
  // The same close, for a program that ends next: completes once every connection's close has
  // gone to its socket or its relay, not after the closing periods in which a close lost on the
  // way would be sent again (three probe timeouts, seconds on a slow path). It waits for no
  // timer and no peer.
  asio::awaitable<void> close_and_leave(std::uint64_t code, std::string_view reason);
  bool is_closed() const;

 private:
  std::shared_ptr<detail::EndpointImpl> impl_;
  std::shared_ptr<detail::EndpointAnchor> anchor_;
};

}  // namespace talvex::p2p

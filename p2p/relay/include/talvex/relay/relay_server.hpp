#pragma once
// The relay's forwarding core: accepts clients, checks their proofs of key, and forwards
// datagrams between them by endpoint id. Runs on one io_context thread.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "talvex/error.hpp"

namespace talvex::relay {

struct RelayServerConfig {
  asio::ip::tcp::endpoint listen{asio::ip::address_v6::any(), 7443};
  // TLS when both are set (PEM files); plain TCP otherwise.
  std::string cert_file;
  std::string key_file;
  // Host names clients may prove their key to. Empty: the certificate's names with TLS, any
  // name without TLS.
  std::vector<std::string> names;
  std::size_t max_clients = 10'000;
  // Connections at once from one IP address, so that one host cannot take every place.
  std::size_t max_per_address = 32;
  // Per-client token bucket over received bytes (a frame counts at least 64 bytes).
  std::uint64_t rate_bytes_per_second = 4 * 1024 * 1024;
  std::uint64_t burst_bytes = 1024 * 1024;
  // Frames waiting to be written to one client; datagrams beyond it are dropped (as a router
  // drops packets, so congestion control sees the loss).
  std::size_t client_queue = 1024;
  // The same in bytes, for one client and for all clients together: each client may fill its
  // share of queue_memory (at least two maximal frames), so that what floods can make the relay
  // hold stays bounded whatever the number of clients.
  std::size_t client_queue_bytes = 256 * 1024;
  std::size_t queue_memory = 32 * 1024 * 1024;
  // A client that takes longer than this to accept one write (it does not read) is dropped.
  std::chrono::milliseconds stall_timeout{10'000};
  // An unauthenticated connection holds a place: it has this long for TLS and the login.
  std::chrono::milliseconds auth_timeout{5'000};
  // A client that sends nothing for this long is dropped (clients ping every 15 s).
  std::chrono::milliseconds idle_timeout{60'000};
};

class RelayServer {
 public:
  // Binds the listening socket and starts accepting on `io`.
  static Result<std::unique_ptr<RelayServer>> start(asio::io_context& io, RelayServerConfig config);
  ~RelayServer();

  asio::ip::tcp::endpoint local_endpoint() const;
  // Stops accepting and disconnects every client, logged in or not.
  void stop();
  // Connections open now, logging in or logged in (read it on the io_context's thread).
  std::size_t connections() const;

  struct State;

 private:
  explicit RelayServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace talvex::relay

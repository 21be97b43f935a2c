#pragma once
// A connected byte stream (plain TCP or TLS over TCP) used from coroutines on one executor:
// at most one read and one write in flight at a time. Failures come back as errors; end of
// stream has the kind Closed, a reset the kind Reset.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "talvex/error.hpp"

namespace talvex::relay {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte.
  virtual asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) = 0;
  virtual asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Ends pending operations with an error; safe to call more than once.
  virtual void close() = 0;
  virtual asio::ip::tcp::socket& socket() = 0;
};

std::unique_ptr<ByteStream> make_plain_stream(asio::ip::tcp::socket socket);

// "address:port" of the peer, for logs ("[v6]:port" for IPv6, IPv4-mapped shown as IPv4).
std::string peer_name(const asio::ip::tcp::socket& socket);
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

// Shuts down and closes, ending pending operations; errors are of no interest here.
void close_socket(asio::ip::tcp::socket& socket);

}  // namespace talvex::relay

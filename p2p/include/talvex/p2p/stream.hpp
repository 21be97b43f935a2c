#pragma once
// The two halves of a bidirectional QUIC stream. Each half may be used from its own task; a half is
// not meant for two tasks at once. Dropping a send half that was not finished finishes it; dropping a
// receive half before its end asks the peer to stop sending.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "talvex/error.hpp"

namespace talvex::p2p {

namespace detail {
struct StreamHandle;
}

class SendStream {
 public:
  SendStream() = default;
  explicit SendStream(std::shared_ptr<detail::StreamHandle> h) : h_(std::move(h)) {}

  std::int64_t id() const;
  // Copies all of data into the stream; waits while the send buffer is full.
  asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> data);
  // Ends the sending side after what was written.
  asio::awaitable<Result<void>> finish();
  // Abandons the sending side with an application code.
  void reset(std::uint64_t code);
  // Waits until the peer has received everything up to the finish (true) or has stopped the
  // stream (false); ngtcp2 0.12 does not pass on the peer's stop code.
  asio::awaitable<Result<bool>> stopped();

 private:
  std::shared_ptr<detail::StreamHandle> h_;
};

class RecvStream {
 public:
  RecvStream() = default;
  explicit RecvStream(std::shared_ptr<detail::StreamHandle> h) : h_(std::move(h)) {}

  std::int64_t id() const;
  // Up to out.size() bytes; 0 once the stream has ended (with a non-empty out).
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> out);
  // Exactly out.size() bytes; an error if the stream ends first.
  asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> out);
  // Everything up to the end of the stream; an error if it exceeds limit bytes.
  asio::awaitable<Result<std::vector<std::uint8_t>>> read_to_end(std::size_t limit);
  // Asks the peer to stop sending, with an application code.
  void stop(std::uint64_t code);

 private:
  std::shared_ptr<detail::StreamHandle> h_;
};

struct BiStream {
  SendStream send;
  RecvStream recv;
};

}  // namespace talvex::p2p

#pragma once
// One client connection of the relay: login, then forwarding until it ends.
#include <asio/awaitable.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <vector>

#include "byte_stream.hpp"
#include "frame_reader.hpp"
#include "rate_limiter.hpp"
#include "server_state.hpp"

namespace talvex::relay {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Frame = std::vector<std::uint8_t>;
  Session(std::shared_ptr<RelayServer::State> state, asio::ip::tcp::socket socket);
  ~Session();

  asio::awaitable<void> run();
  // Queues a frame for this client; a client that cannot keep up is dropped.
  void deliver(Frame frame);
  // Ends the connection; `reason` is logged.
  void drop(const std::string& reason);

 private:
  // Each ends with why the connection is over (a refused login has the kind Refused).
  asio::awaitable<Result<void>> login();
  asio::awaitable<Result<void>> login_deadline();
  asio::awaitable<Result<void>> refuse(const std::string& reason);
  asio::awaitable<Result<void>> read_loop();
  asio::awaitable<Result<void>> write_loop();
  asio::awaitable<Result<void>> idle_loop();
  Result<void> forward(const wire::FrameView& frame);

  std::shared_ptr<RelayServer::State> state_;
  std::string peer_;
  asio::ip::address source_;
  asio::ip::tcp::socket socket_;  // until the stream takes it
  asio::steady_timer login_timer_;  // ends the login early when the session is dropped
  std::unique_ptr<ByteStream> stream_;
  std::unique_ptr<FrameReader> reader_;
  asio::experimental::channel<void(asio::error_code, Frame)> queue_;
  std::size_t queued_bytes_ = 0;
  RateLimiter rate_;
  EndpointId id_{};
  bool logged_in_ = false;
  std::string drop_reason_;
  std::uint64_t rate_dropped_ = 0;
  std::uint64_t queue_dropped_ = 0;
  std::chrono::steady_clock::time_point last_rx_;
  std::chrono::steady_clock::time_point last_rate_log_{};
  std::chrono::steady_clock::time_point last_queue_log_{};
  std::chrono::steady_clock::time_point writing_since_{};  // while a write is in flight
};

}  // namespace talvex::relay

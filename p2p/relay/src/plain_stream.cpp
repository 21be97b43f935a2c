/*
 * Carries bytes over a TCP socket unencrypted and turns asio's error codes into Result errors.
 * Reads and writes are coroutines on one shared socket, and close() ends whichever is pending. The
 * free functions format endpoints for logs and close sockets.
 */
#include <asio/write.hpp>

#include "byte_stream.hpp"
#include "op_result.hpp"

namespace talvex::relay {
namespace {

class PlainStream final : public ByteStream {
 public:
  explicit PlainStream(asio::ip::tcp::socket s) : socket_(std::move(s)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    auto [ec, n] = co_await unless_cancelled(
        socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), as_result));
    if (ec) co_return fail(socket_error(ec));
    co_return n;
  }

  asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
    // async_write goes on until every byte is sent or an error comes, so n needs no check. The
    // bytes are not copied: they must outlive the await.
    auto [ec, n] = co_await unless_cancelled(
        asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), as_result));
    if (ec) co_return fail(socket_error(ec));
    co_return Result<void>{};
  }

  void close() override { close_socket(socket_); }

  asio::ip::tcp::socket& socket() override { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace

std::unique_ptr<ByteStream> make_plain_stream(asio::ip::tcp::socket socket) {
  return std::make_unique<PlainStream>(std::move(socket));
}

std::string peer_name(const asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  // The lookup fails once the socket is not connected.
  return ec ? "?" : endpoint_text(ep);
}

std::string endpoint_text(const asio::ip::tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

void close_socket(asio::ip::tcp::socket& socket) {
  asio::error_code ignored;
  // Shutdown fails on a socket already closed or never connected; ignoring that lets close() run
  // regardless.
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace talvex::relay

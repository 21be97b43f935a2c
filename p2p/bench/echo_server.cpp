/*
 * Runs one detached coroutine per accepted connection and one per stream within it, so accepting
 * goes on while earlier ones are served. Nothing joins them: each ends when its own accept, read
 * or write fails.
 */
#include "echo_server.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <vector>

namespace talvex::p2p::bench {
namespace {

using asio::awaitable;

awaitable<void> serve_stream(BiStream bi) {
  std::array<std::uint8_t, 100> frame{};
  // The tag byte is read apart from the frames: 'e' plus 100 bytes, 101 in all, gives one echo.
  auto first = co_await bi.recv.read_exact(std::span(frame).first(1));
  if (!first) co_return;
  if (frame[0] == 'e') {
    for (;;) {
      if (!co_await bi.recv.read_exact(frame)) break;
      if (!co_await bi.send.write_all(frame)) break;
    }
  } else {
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
      auto n = co_await bi.recv.read_some(buf);
      // An error ends the loop just as end of stream does, so the answer byte is attempted either
      // way.
      if (!n || *n == 0) break;
    }
    std::array<std::uint8_t, 1> done{1};
    (void)co_await bi.send.write_all(done);
  }
  (void)co_await bi.send.finish();
}

awaitable<void> serve_conn(Incoming in) {
  auto c = co_await in.connection();
  if (!c) co_return;
  for (;;) {
    auto bi = co_await c->accept_bi();
    if (!bi) co_return;
    auto task = serve_stream(std::move(*bi));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  }
}

}  // namespace

awaitable<void> serve(Endpoint e) {
  for (;;) {
    auto in = co_await e.accept();
    if (!in) co_return;
    auto task = serve_conn(std::move(*in));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  }
}

}  // namespace talvex::p2p::bench

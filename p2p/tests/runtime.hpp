#pragma once
// The runtime of the p2p tests, and tasks started at once whose result comes later.
#include <chrono>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/testing/runtime.hpp"

namespace talvex::p2p::testing {

// Closing connections get their few milliseconds at the end, then whatever is left stops.
class Runtime : public talvex::testing::TestRuntime {
 public:
  explicit Runtime(int threads = 2) : TestRuntime(threads, std::chrono::seconds(3), std::chrono::seconds(30)) {}
};

// A task started at once whose result is awaited later (co_spawn with use_awaitable would only
// start it when awaited).
template <class T>
class Spawned {
 public:
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;
  Spawned(asio::any_io_executor ex, asio::awaitable<T> task) : ch_(std::make_shared<Channel>(ex, 1)) {
    asio::co_spawn(ex, std::move(task), [ch = ch_](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      ch->try_send(asio::error_code{}, std::move(value));
    });
  }
  asio::awaitable<T> get() {
    auto ch = ch_;
    co_return co_await ch->async_receive(asio::use_awaitable);
  }

 private:
  std::shared_ptr<Channel> ch_;
};

template <class T>
Spawned<T> spawn(asio::any_io_executor ex, asio::awaitable<T> task) {
  return Spawned<T>(ex, std::move(task));
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace talvex::p2p::testing

#pragma once
// A small multi-threaded runtime for the tests: runs coroutines to completion with a deadline.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

namespace talvex::p2p::testing {

class Runtime {
 public:
  explicit Runtime(int threads = 2) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        io_.run();
        ++finished_;
      });
    }
  }
  ~Runtime() {
    work_.reset();
    // Give closing connections their few milliseconds, then stop whatever is left.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (finished_ < static_cast<int>(threads_.size()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> aw, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto fut = asio::co_spawn(io_, std::move(aw), asio::use_future);
    if (fut.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("test task timed out");
    return fut.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::atomic<int> finished_{0};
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

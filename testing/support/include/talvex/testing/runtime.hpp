#pragma once
// The runtime of the tests: the program's, with a time to drain at the end, and a way to run a
// coroutine to its end from a test body, within a time limit.
#include <chrono>
#include <future>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "talvex/p2p/runtime.hpp"

namespace talvex::testing {

class TestRuntime : public p2p::AsyncRuntime {
 public:
  // `drain`: at the end, how long what is still running (a closing connection, a dial the
  // endpoint's close ends) may take to finish before the loop is stopped under it.
  explicit TestRuntime(int threads = 2, std::chrono::seconds drain = std::chrono::seconds(0),
                       std::chrono::seconds limit = std::chrono::seconds(20))
      : p2p::AsyncRuntime({.workers = threads, .drain = drain}), limit_(limit) {}

  template <class T>
  T run(asio::awaitable<T> task) {
    return run(std::move(task), limit_);
  }
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit) {
    auto done = asio::co_spawn(io(), std::move(task), asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("test task timed out");
    return done.get();
  }

 private:
  std::chrono::seconds limit_;
};

}  // namespace talvex::testing

#pragma once
// The async runtime: one io_context run by two worker threads, with the endpoints' concurrency
// hint. Tasks are detached; dropping the runtime stops the loop and destroys every suspended task.
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "talvex/p2p/io_hint.hpp"

namespace talvex::app {

class Runtime {
 public:
  explicit Runtime(int workers = 2) : io_(p2p::kIoConcurrencyHint), guard_(asio::make_work_guard(io_)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Starts a detached task: `spawn(some_coroutine(args...))`.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(io_, std::forward<Awaitable>(task), asio::detached);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace talvex::app

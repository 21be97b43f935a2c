#pragma once
// The async runtime that endpoints and every other task run on: one io_context run by worker
// threads, and, for users that have such work, one thread for work that holds its thread for
// long. The program, the tests and the benchmarks each configure it; none copies it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "talvex/p2p/io_hint.hpp"

namespace talvex::p2p {

// At the end, the tasks still running may finish for as long as this before the loop is stopped
// under them and every suspended task is destroyed.
inline constexpr std::chrono::milliseconds kStopAtOnce{0};
inline constexpr auto kDrainUntilDone = std::chrono::milliseconds::max();

struct RuntimeConfig {
  int workers = 2;
  int concurrency_hint = kIoConcurrencyHint;
  bool slow_work_thread = false;
  std::chrono::milliseconds drain = kStopAtOnce;
};

class AsyncRuntime {
 public:
  explicit AsyncRuntime(RuntimeConfig config = {});
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  // For work that holds its thread for long (a key derivation, hashing the executable). With the
  // endpoints' hint, the handlers a busy worker has queued wait until it is done, and with them
  // the network's turns. Only with `slow_work_thread`.
  asio::thread_pool::executor_type slow_executor() { return slow_->get_executor(); }

  // Starts a detached task: `spawn(some_coroutine(args...))`.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(io_, std::forward<Awaitable>(task), asio::detached);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::chrono::milliseconds drain_;
  std::mutex mu_;
  std::condition_variable all_returned_;
  int running_ = 0;  // workers not yet returned from the loop
  std::vector<std::thread> threads_;
  std::optional<asio::thread_pool> slow_;
};

}  // namespace talvex::p2p

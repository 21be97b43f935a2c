#pragma once
// The runtime of the tests: a few threads running one io_context, and a way to run a
// coroutine to its end from a test body, within a time limit.
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace talvex::testing {

class TestRuntime {
 public:
  // `drain`: at the end, how long what is still running (a closing connection, a dial the
  // endpoint's close ends) may take to finish before the loop is stopped under it.
  explicit TestRuntime(int threads = 2, std::chrono::seconds drain = std::chrono::seconds(0),
                       std::chrono::seconds limit = std::chrono::seconds(20),
                       int concurrency_hint = ASIO_CONCURRENCY_HINT_DEFAULT)
      : io_(concurrency_hint), work_(asio::make_work_guard(io_)), drain_(drain), limit_(limit) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestRuntime() {
    work_.reset();
    const auto until = std::chrono::steady_clock::now() + drain_;
    while (!io_.stopped() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::io_context& io() { return io_; }

  template <class T>
  T run(asio::awaitable<T> task) {
    return run(std::move(task), limit_);
  }
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit) {
    auto done = asio::co_spawn(io_, std::move(task), asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("test task timed out");
    return done.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::chrono::seconds drain_;
  std::chrono::seconds limit_;
  std::vector<std::thread> threads_;
};

}  // namespace talvex::testing

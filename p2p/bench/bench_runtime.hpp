#pragma once
// A side's runtime in the benchmarks, as the program runs its endpoint: worker threads on an
// io_context with the endpoints' concurrency hint; dropping it lets the work end and joins them.
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "talvex/p2p/io_hint.hpp"

namespace talvex::p2p::bench {

class BenchRuntime {
 public:
  explicit BenchRuntime(int workers) : io_(kIoConcurrencyHint), work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~BenchRuntime() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  BenchRuntime(const BenchRuntime&) = delete;
  BenchRuntime& operator=(const BenchRuntime&) = delete;

  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace talvex::p2p::bench

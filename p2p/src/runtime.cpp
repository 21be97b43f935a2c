/*
 * Runs a pool of threads on one io_context and, on destruction, gives outstanding work the
 * configured time to finish before stopping.
 */
#include "talvex/p2p/runtime.hpp"

namespace talvex::p2p {

AsyncRuntime::AsyncRuntime(RuntimeConfig config)
    : io_(config.concurrency_hint), guard_(asio::make_work_guard(io_)), drain_(config.drain) {
  if (config.slow_work_thread) slow_.emplace(1);
  // Set before any thread starts, so the count cannot reach zero early.
  running_ = config.workers;
  for (int i = 0; i < config.workers; ++i) {
    threads_.emplace_back([this] {
      io_.run();
      std::lock_guard lock(mu_);
      if (--running_ == 0) all_returned_.notify_all();
    });
  }
}

AsyncRuntime::~AsyncRuntime() {
  // Without the guard, run() returns once work runs out, which the drain below waits for.
  guard_.reset();
  if (drain_ > kStopAtOnce) {
    std::unique_lock lock(mu_);
    const auto done = [this] { return running_ == 0; };
    if (drain_ == kDrainUntilDone) all_returned_.wait(lock, done);
    else all_returned_.wait_for(lock, drain_, done);
  }
  io_.stop();
  for (auto& t : threads_) t.join();
  if (slow_) {
    slow_->stop();
    slow_->join();
  }
}

}  // namespace talvex::p2p

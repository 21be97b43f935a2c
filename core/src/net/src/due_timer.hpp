#pragma once
// Wakes the endpoint task's loop when the soonest of its deadlines comes, and not otherwise: an
// endpoint whose friends are all connected has nothing due and sleeps.
#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

namespace talvex::net {

class DueTimer : public std::enable_shared_from_this<DueTimer> {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNever = Clock::time_point::max();

  // Calls `on_due` each time the deadline set last comes, until stop() or until it returns false.
  static std::shared_ptr<DueTimer> start(asio::any_io_executor executor, std::function<bool()> on_due);

  // The next deadline, in place of the one before; kNever: none. From any thread.
  void set(Clock::time_point at);
  void stop();

  explicit DueTimer(asio::any_io_executor executor);

 private:
  static asio::awaitable<void> run(std::shared_ptr<DueTimer> self, std::function<bool()> on_due);

  // The timer is touched only on the strand.
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  bool stopped_ = false;
};

}  // namespace talvex::net

#pragma once
// The relay client's one wait under way: what it is for and until when. The client waits on one
// thing at a time (the backoff before the next connect, a connect's pending try, the keep-alive's
// next ping), so one timer serves all of them: each loop sets the wait, hurry() brings its
// deadline in, and nothing else has to be kept in step with it. Strand only.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <optional>

#include "op_result.hpp"

namespace talvex::relay {

class ClientWait {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Purpose {
    backoff,  // the delay before the next connect
    connect,  // a connect's tries unanswered, until a fresh one joins them
    ping,     // the keep-alive: its next ping, and the relay's answer to the last
  };
  struct Current {
    Purpose purpose;
    Clock::time_point deadline;
  };

  explicit ClientWait(const asio::any_io_executor& strand) : timer_(strand) {}

  // Waits until `deadline`, or the sooner one that shorten() sets meanwhile. True once the
  // deadline came; false when woken early (wake(), or the coroutine's cancellation).
  asio::awaitable<bool> until(Purpose purpose, Clock::time_point deadline) {
    current_ = Current{purpose, deadline};
    woken_ = false;
    const Forget forget{current_};
    for (;;) {
      timer_.expires_at(current_->deadline);
      auto [ec] = co_await unless_cancelled(timer_.async_wait(as_result));
      if (!ec) co_return true;
      // Cut short by shorten(): waited on to the new deadline.
      if (woken_ || (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return false;
    }
  }

  // Brings the deadline of the wait under way in to `at` when that is sooner.
  void shorten(Clock::time_point at) {
    if (!current_ || at >= current_->deadline) return;
    current_->deadline = at;
    timer_.cancel();
  }

  // Ends the wait under way at once: something it waits beside has happened.
  void wake() {
    if (!current_) return;
    woken_ = true;
    timer_.cancel();
  }

  const std::optional<Current>& current() const { return current_; }

 private:
  struct Forget {
    std::optional<Current>& current;
    ~Forget() { current.reset(); }
  };
  asio::steady_timer timer_;
  std::optional<Current> current_;
  bool woken_ = false;
};

}  // namespace talvex::relay

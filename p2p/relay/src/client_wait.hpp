#pragma once
// The relay client's one timer, set to its schedule's next deadline. The client waits on one
// thing at a time (the next try, a try's end, the keep-alive's next ping), so one timer serves all
// of them: each loop waits until the deadline, an event that brings it in shortens the wait, and
// nothing else has to be kept in step with it. Strand only.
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

  explicit ClientWait(const asio::any_io_executor& strand) : timer_(strand) {}

  // Waits until `deadline`, or the sooner one that shorten() sets meanwhile. True once the
  // deadline came; false when woken early (wake(), or the coroutine's cancellation).
  asio::awaitable<bool> until(Clock::time_point deadline) {
    deadline_ = deadline;
    woken_ = false;
    const Forget forget{deadline_};
    for (;;) {
      timer_.expires_at(*deadline_);
      auto [ec] = co_await unless_cancelled(timer_.async_wait(as_result));
      if (!ec) co_return true;
      // Cut short by shorten(): waited on to the new deadline.
      if (woken_ || (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return false;
    }
  }

  // Brings the deadline of the wait under way in to `at` when that is sooner.
  void shorten(Clock::time_point at) {
    if (!deadline_ || at >= *deadline_) return;
    deadline_ = at;
    timer_.cancel();
  }

  // Ends the wait under way at once: something it waits beside has happened.
  void wake() {
    if (!deadline_) return;
    woken_ = true;
    timer_.cancel();
  }

 private:
  struct Forget {
    std::optional<Clock::time_point>& deadline;
    ~Forget() { deadline.reset(); }
  };
  asio::steady_timer timer_;
  std::optional<Clock::time_point> deadline_;
  bool woken_ = false;
};

}  // namespace talvex::relay

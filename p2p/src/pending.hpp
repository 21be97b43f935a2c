#pragma once
// A waiting operation: the completion handler of an awaiting task, kept by the strand that owns the
// state it waits on, and completed from there. The task resumes on its own executor, never inside
// ngtcp2's calls; on the same thread when it can, since waking another thread costs more than the
// work of a small read or write.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/context_hold.hpp"

namespace talvex::p2p::detail {

// Completions made while a connection reads a batch of packets. They run when the batch has been
// read, still on this thread: a woken reader's answer then leaves in the same turn, carrying the
// acknowledgement, without a trip through the scheduler's queue. Completions made while they run
// (the answer's write) join the turn too, so the reader is waiting again before the turn ends.
class TurnCompletions {
 public:
  TurnCompletions() : outer_(std::exchange(active_, this)) {}
  ~TurnCompletions() { run(); }
  TurnCompletions(const TurnCompletions&) = delete;
  TurnCompletions& operator=(const TurnCompletions&) = delete;

  static TurnCompletions* active() { return active_; }
  void add(std::function<void()> fn) { fns_.push_back(std::move(fn)); }
  // Runs what was gathered until nothing is left, then ends the gathering; later completions
  // take the usual way.
  void run() {
    while (!fns_.empty()) {
      auto fns = std::move(fns_);
      fns_.clear();
      for (auto& fn : fns) fn();
    }
    stop();
  }

 private:
  void stop() {
    if (active_ == this) active_ = outer_;
  }
  static inline thread_local TurnCompletions* active_ = nullptr;
  TurnCompletions* outer_;
  std::vector<std::function<void()>> fns_;
};

template <class T>
class Pending {
 public:
  Pending() = default;
  template <class Handler>
  static Pending from(Handler&& handler) {
    Pending p;
    auto ex = asio::get_associated_executor(handler);
    auto h = HeldHandler<std::decay_t<Handler>>::hold(std::forward<Handler>(handler));
    p.fn_ = [h, ex](T value) {
      if (auto* turn = TurnCompletions::active()) {
        auto v = std::make_shared<T>(std::move(value));
        turn->add([h, v, ex] { asio::dispatch(ex, [h, v] { resume(*h, std::move(*v)); }); });
        return;
      }
      asio::defer(ex, [h, value = std::move(value)]() mutable { resume(*h, std::move(value)); });
    };
    return p;
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }
  void complete(T value) {
    auto fn = std::move(fn_);
    fn_ = nullptr;
    if (fn) fn(std::move(value));
  }

 private:
  // Gone when the runtime's shutdown destroyed the waiting task first.
  template <class Held>
  static void resume(Held& held, T value) {
    if (auto taken = held.take()) std::move(taken->handler)(std::move(value));
  }

  std::function<void(T)> fn_;
};

// Awaits fn(Pending<T>), which runs on the given strand and completes the Pending now or later; at
// once on the calling thread when the strand is free, so that a write goes out in this turn.
// Not a coroutine itself: the strand and fn travel as initiation arguments, by value.
template <class T, class Strand, class Fn>
asio::awaitable<T> on_strand(Strand strand, Fn fn) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [](auto handler, Strand strand, Fn fn) {
        auto p = Pending<T>::from(std::move(handler));
        asio::dispatch(strand, [fn = std::move(fn), p = std::move(p)]() mutable { fn(std::move(p)); });
      },
      asio::use_awaitable, std::move(strand), std::move(fn));
}

}  // namespace talvex::p2p::detail

#pragma once
// A waiting operation: the completion handler of an awaiting task, kept by the strand that owns the
// state it waits on, and completed from there. The task resumes on its own executor, never inside
// the strand's turn; on the same thread when it can, since waking another thread costs more than
// the work of a small read or write.
#include <functional>
#include <memory>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_awaitable.hpp>

namespace talvex::p2p::detail {

template <class T>
class Pending {
 public:
  Pending() = default;
  template <class Handler>
  static Pending from(Handler&& handler) {
    Pending p;
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    p.fn_ = [h, work](T value) mutable {
      asio::defer(work.get_executor(),
                  [h, value = std::move(value)]() mutable { (*h)(std::move(value)); });
      work.reset();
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

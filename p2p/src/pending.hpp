#pragma once
// A waiting operation: the completion handler of an awaiting task, kept by the strand that owns the
// state it waits on, and completed from there. The task resumes on its own executor, never inside
// ngtcp2's calls; on the same thread when it can, since waking another thread costs more than the
// work of a small read or write.
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/context_hold.hpp"
#include "trace_mark.hpp"

namespace talvex::p2p::detail {

// A completion that waits for the end of a turn; linked into the turn's list, so that gathering
// one allocates nothing.
class TurnItem {
 public:
  virtual ~TurnItem() = default;

 private:
  friend class TurnCompletions;
  virtual void run_in_turn() = 0;
  std::shared_ptr<TurnItem> next_;
};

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
  void add(std::shared_ptr<TurnItem> item) {
    TurnItem* raw = item.get();
    if (tail_) tail_->next_ = std::move(item);
    else head_ = std::move(item);
    tail_ = raw;
  }
  // Runs what was gathered until nothing is left, then ends the gathering; later completions
  // take the usual way.
  void run() {
    while (head_) {
      auto item = std::move(head_);
      head_ = std::move(item->next_);
      if (!head_) tail_ = nullptr;
      item->run_in_turn();
    }
    stop();
  }

 private:
  void stop() {
    if (active_ == this) active_ = outer_;
  }
  static inline thread_local TurnCompletions* active_ = nullptr;
  TurnCompletions* outer_;
  std::shared_ptr<TurnItem> head_;
  TurnItem* tail_ = nullptr;
};

// The waiting task's side of a Pending: its handler, held with its context, and the value it gets
// when the completion waits for the end of a turn. One allocation per operation.
template <class T>
class Waiter : public TurnItem {
 public:
  std::optional<T> value;
  // Marked in the trace just before the task resumes.
  std::optional<trace::Step> resumed;
  // Resumes the task later, through its executor's queue.
  virtual void defer(T result) = 0;
};

template <class T, class Handler>
class HeldWaiter final : public HeldHandler<Handler>, public Waiter<T> {
 public:
  using HeldHandler<Handler>::HeldHandler;

  void defer(T result) override {
    // Gone when the runtime's shutdown destroyed the waiting task first.
    if (auto taken = this->take()) {
      auto ex = asio::get_associated_executor(taken->handler);
      asio::defer(ex, Resume{std::move(*taken), std::move(result), this->resumed});
    }
  }

 private:
  struct Resume {
    typename HeldHandler<Handler>::Taken taken;
    T result;
    std::optional<trace::Step> resumed;
    void operator()() {
      if (resumed) trace::mark(*resumed);
      std::move(taken.handler)(std::move(result));
    }
  };
  void run_in_turn() override {
    if (auto taken = this->take()) {
      // The handler's own executor is untracked: copying it counts no work.
      auto ex = asio::get_associated_executor(taken->handler);
      Resume resume{std::move(*taken), std::move(*this->value), this->resumed};
      if (runs_here(ex)) return resume();
      asio::dispatch(ex, std::move(resume));
    }
  }
  // What asio::dispatch finds out before it runs a handler inline, without its type-erased
  // wrapping of the handler.
  template <class Executor>
  static bool runs_here(const Executor& ex) {
    if constexpr (std::is_same_v<Executor, asio::any_io_executor>) {
      // Asio 1.22's target() casts without looking at the type: a strand's handler must not be
      // taken for an io_context's.
      if (!ex || ex.target_type() != typeid(asio::io_context::executor_type)) return false;
      return ex.template target<asio::io_context::executor_type>()->running_in_this_thread();
    } else {
      return false;
    }
  }
};

template <class T>
class Pending {
 public:
  Pending() = default;
  template <class Handler>
  static Pending from(Handler&& handler, std::optional<trace::Step> resumed = {}) {
    using Held = HeldWaiter<T, std::decay_t<Handler>>;
    Pending p;
    p.waiter_ = HeldHandler<std::decay_t<Handler>>::template hold<Held>(std::forward<Handler>(handler));
    p.waiter_->resumed = resumed;
    return p;
  }

  explicit operator bool() const { return static_cast<bool>(waiter_); }
  void complete(T value) {
    auto w = std::move(waiter_);
    if (!w) return;
    if (auto* turn = TurnCompletions::active()) {
      w->value.emplace(std::move(value));
      return turn->add(std::move(w));
    }
    w->defer(std::move(value));
  }

 private:
  std::shared_ptr<Waiter<T>> waiter_;
};

// Calls fn(Pending<T>) once the awaiting task has wholly suspended: deferred, it runs after the
// handler that runs the task has returned. Asio 1.22 initiates an operation from inside the
// task's await_suspend, and the compiler may keep the initiation's temporaries in the coroutine
// frame. A Pending that another thread could complete from inside the initiation would let the
// task resume there, and free its frame, while this thread still destroys those temporaries.
template <class T, class Handler, class Fn>
void once_suspended(Handler handler, Fn fn, std::optional<trace::Step> resumed = {}) {
  const auto ex = asio::get_associated_executor(handler);
  auto p = Pending<T>::from(std::move(handler), resumed);
  asio::defer(ex, [fn = std::move(fn), p = std::move(p)]() mutable { fn(std::move(p)); });
}

// Awaits fn(Pending<T>), which runs on the given strand and completes the Pending now or later.
// At once when the task runs on that strand already (a reader woken in the connection's turn),
// so that its write goes out in this turn: no other thread can complete the Pending before this
// thread leaves the strand. Otherwise once the task has suspended (see once_suspended).
// Not a coroutine itself: fn travels as an initiation argument, by value, and keeps the strand's
// owner alive until it has run. `resumed` is marked in the trace as the awaiting task resumes.
template <class T, class Strand, class Fn>
asio::awaitable<T> on_strand(Strand& strand, Fn fn, std::optional<trace::Step> resumed = {}) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [resumed](auto handler, Strand* strand, Fn fn) {
        if (strand->running_in_this_thread()) return fn(Pending<T>::from(std::move(handler), resumed));
        auto on_its_strand = [strand, fn = std::move(fn)](Pending<T> p) mutable {
          asio::dispatch(*strand, [fn = std::move(fn), p = std::move(p)]() mutable { fn(std::move(p)); });
        };
        once_suspended<T>(std::move(handler), std::move(on_its_strand), resumed);
      },
      asio::use_awaitable, &strand, std::move(fn));
}

}  // namespace talvex::p2p::detail

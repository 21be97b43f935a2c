#pragma once
// A multi-producer, single-consumer channel for tasks on the async runtime; producers that
// must not outrun the consumer wait for room (wait_for_room) before they send.
// Senders are copyable; the channel closes when the last sender is gone, and recv() then
// yields none once the queue is drained. Sends fail once the receiver is gone.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/context_hold.hpp"

namespace talvex::net {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // The receiver's pending recv(), completed by whoever makes an item or the close available.
  std::function<void(std::optional<T>)> waiter;

  // Called with the mutex held; returns the completion to run after unlocking.
  std::function<void()> take_waiter_completion() {
    if (!waiter) return {};
    std::optional<T> item;
    if (!queue.empty()) {
      item = std::move(queue.front());
      queue.pop_front();
    } else if (senders > 0) {
      return {};
    }
    return [w = std::exchange(waiter, nullptr), item = std::move(item)]() mutable {
      w(std::move(item));
    };
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { add(); }
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false (and the value is dropped) when the receiver is gone.
  bool send(T value) const {
    if (!s_) return false;
    std::function<void()> complete;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
      complete = s_->take_waiter_completion();
    }
    if (complete) complete();
    return true;
  }

  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return !s_->receiver_alive;
  }

  // Items sent and not yet received.
  std::size_t queued() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->queue.size();
  }

  void reset() {
    if (!s_) return;
    std::function<void()> complete;
    {
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) complete = s_->take_waiter_completion();
    }
    s_.reset();
    if (complete) complete();
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  void add() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value, or none once every sender is gone and the queue is empty.
  // One recv() at a time; it is not cancellable.
  asio::awaitable<std::optional<T>> recv() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        [s = s_](auto handler) {
          // Held as Asio holds its own pending operations: counted as work, and destroyed with
          // the runtime if nothing completes it before.
          auto held = HeldHandler<decltype(handler)>::hold(std::move(handler));
          auto complete = [held](std::optional<T> item) {
            auto taken = held->take();
            if (!taken) return;  // the runtime went first
            auto ex = taken->work.get_executor();
            asio::post(ex, [taken = std::move(*taken), item = std::move(item)]() mutable {
              std::move(taken.handler)(std::move(item));
            });
          };
          if (!s) return complete(std::nullopt);
          std::function<void()> now;
          {
            std::lock_guard lock(s->mutex);
            s->waiter = complete;
            now = s->take_waiter_completion();
          }
          if (now) now();
        },
        asio::use_awaitable);
  }

  // Items sent and not yet received.
  std::size_t queued() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->queue.size();
  }

  // A value if one is queued now.
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard lock(s_->mutex);
    if (s_->queue.empty()) return std::nullopt;
    T item = std::move(s_->queue.front());
    s_->queue.pop_front();
    return item;
  }

  // Refuses further sends and drops what is queued.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    std::function<void(std::optional<T>)> waiter;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
      waiter = std::exchange(s_->waiter, nullptr);
    }
    s_.reset();
    // Destroying the waiter outside the lock: it may own a suspended coroutine frame.
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// Returns once the receiver of `tx` has fewer than `limit` items to take (or is gone): a
// producer that outruns its consumer waits here instead of filling memory. Costs nothing
// while there is room; checks again every millisecond while there is none.
template <class T>
asio::awaitable<void> wait_for_room(const Sender<T>& tx, std::size_t limit) {
  if (tx.queued() < limit) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (tx.queued() >= limit && !tx.is_closed()) {
    timer.expires_after(std::chrono::milliseconds(1));
    std::error_code stopped;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, stopped));
    if (stopped) co_return;
  }
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace talvex::net

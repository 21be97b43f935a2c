#pragma once
// A multi-producer, single-consumer channel for tasks on the async runtime; producers that
// must not outrun the consumer wait for room (wait_for_room) before they send.
// Senders are copyable; the channel closes when the last sender is gone, and recv() then
// yields none once the queue is drained. Sends fail once the receiver is gone.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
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
  // Producers waiting in wait_for_room, each woken once fewer than its limit are queued or the
  // receiver is gone.
  struct RoomWaiter {
    std::size_t limit;
    std::function<void()> wake;
  };
  std::vector<RoomWaiter> room_waiters;

  // Called with the mutex held; returns the completion to run after unlocking.
  std::function<void()> take_waiter_completion() {
    if (!waiter) return {};
    std::optional<T> item;
    std::vector<std::function<void()>> woken;
    if (!queue.empty()) {
      item = pop_locked(woken);
    } else if (senders > 0) {
      return {};
    }
    return [w = std::exchange(waiter, nullptr), item = std::move(item), woken = std::move(woken)]() mutable {
      w(std::move(item));
      for (auto& wake : woken) wake();
    };
  }

  // Called with the mutex held on a queue that is not empty; the producers that now have room
  // join `woken`, to be woken after unlocking.
  T pop_locked(std::vector<std::function<void()>>& woken) {
    T item = std::move(queue.front());
    queue.pop_front();
    if (room_waiters.empty()) return item;
    std::erase_if(room_waiters, [&](RoomWaiter& r) {
      if (queue.size() >= r.limit) return false;
      woken.push_back(std::move(r.wake));
      return true;
    });
    return item;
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

  // Completes once fewer than `limit` items are queued or the receiver is gone.
  asio::awaitable<void> room(std::size_t limit) const {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [s = s_, limit](auto handler) {
          // Held as recv() holds its handler: destroyed with the runtime if no room comes first.
          auto held = HeldHandler<decltype(handler)>::hold(std::move(handler));
          auto wake = [held] { held->post_completion(); };
          if (s) {
            std::lock_guard lock(s->mutex);
            if (s->receiver_alive && s->queue.size() >= limit) {
              s->room_waiters.push_back({limit, std::move(wake)});
              return;
            }
          }
          wake();
        },
        asio::use_awaitable);
  }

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
          auto complete = [held](std::optional<T> item) { held->post_completion(std::move(item)); };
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
    std::vector<std::function<void()>> woken;
    std::optional<T> item;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->queue.empty()) return std::nullopt;
      item.emplace(s_->pop_locked(woken));
    }
    for (auto& wake : woken) wake();
    return item;
  }

  // Refuses further sends and drops what is queued.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    std::function<void(std::optional<T>)> waiter;
    std::vector<typename detail::ChannelState<T>::RoomWaiter> room_waiters;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
      waiter = std::exchange(s_->waiter, nullptr);
      room_waiters.swap(s_->room_waiters);
    }
    s_.reset();
    // Destroying the waiter outside the lock: it may own a suspended coroutine frame.
    for (auto& r : room_waiters) r.wake();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// Returns once the receiver of `tx` has fewer than `limit` items to take (or is gone): a
// producer that outruns its consumer waits here instead of filling memory. Costs nothing
// while there is room; while there is none, the receiver's take wakes it.
template <class T>
asio::awaitable<void> wait_for_room(const Sender<T>& tx, std::size_t limit) {
  if (tx.queued() < limit) co_return;
  co_await tx.room(limit);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace talvex::net

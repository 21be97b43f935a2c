#pragma once
// Small tools for the update tasks on the async runtime: a counting semaphore whose waiters
// are coroutines, and a time limit on an operation that cannot be cancelled (the transport's
// operations end only with their connection).
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/context_hold.hpp"

namespace talvex::update_client {

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits) : free_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  bool try_acquire() {
    std::lock_guard lock(mutex_);
    if (free_ == 0) return false;
    --free_;
    return true;
  }

  // Waits for a permit; waiters are served in arrival order.
  asio::awaitable<void> acquire() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto held = HeldHandler<decltype(handler)>::hold(std::move(handler));
          auto wake = [held] { held->post_completion(); };
          {
            std::lock_guard lock(mutex_);
            if (free_ == 0) {
              waiters_.push_back(std::move(wake));
              return;
            }
            --free_;
          }
          wake();
        },
        asio::use_awaitable);
  }

  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        ++free_;
        return;
      }
      next = std::move(waiters_.front());  // the permit passes straight to the first waiter
      waiters_.pop_front();
    }
    next();
  }

  std::size_t available() {
    std::lock_guard lock(mutex_);
    return free_;
  }

 private:
  std::mutex mutex_;
  std::size_t free_;
  std::deque<std::function<void()>> waiters_;
};

// A held permit, given back when it goes.
class Permit {
 public:
  Permit() = default;
  explicit Permit(std::shared_ptr<AsyncSemaphore> s) : s_(std::move(s)) {}
  Permit(Permit&& o) noexcept : s_(std::move(o.s_)) {}
  Permit& operator=(Permit&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Permit() { reset(); }
  void reset() {
    if (auto s = std::exchange(s_, nullptr)) s->release();
  }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::shared_ptr<AsyncSemaphore> s_;
};

namespace detail {

template <class T>
struct Race {
  std::mutex mutex;
  bool done = false;
  std::function<void(std::optional<T>, std::exception_ptr)> complete;
  std::shared_ptr<asio::steady_timer> timer;

  void finish(std::optional<T> value, std::exception_ptr error) {
    std::function<void(std::optional<T>, std::exception_ptr)> c;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      c = std::move(complete);
    }
    c(std::move(value), error);
  }
};

}  // namespace detail

// The task's result, or none when `limit` passes first. After a timeout the task runs on to
// its own end (what it holds is released then); the caller ends it by closing what it waits on.
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> task, std::chrono::steady_clock::duration limit) {
  // The task's exception comes first in the completion, and co_await rethrows it.
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<T>)>(
      [](auto handler, asio::awaitable<T> task, std::chrono::steady_clock::duration limit) {
        const auto executor = asio::get_associated_executor(handler);
        auto race = std::make_shared<detail::Race<T>>();
        auto held = HeldHandler<decltype(handler)>::hold(std::move(handler));
        race->complete = [held](std::optional<T> value, std::exception_ptr e) {
          held->post_completion(e, std::move(value));
        };
        // Started once this task has wholly suspended, with nothing of its frame: Asio runs this
        // initiation inside the task's suspension, and the timer or the task may end the race on
        // another thread, and this task resume there and end, while this thread still starts them.
        auto start = [race, executor, limit, task = std::move(task)]() mutable {
          race->timer = std::make_shared<asio::steady_timer>(executor, limit);
          race->timer->async_wait([race](const asio::error_code& ec) {
            if (!ec) race->finish(std::nullopt, nullptr);
          });
          asio::co_spawn(executor, std::move(task), [race](std::exception_ptr e, T value) {
            if (race->timer) race->timer->cancel();
            race->finish(e ? std::nullopt : std::optional<T>(std::move(value)), e);
          });
        };
        asio::defer(executor, std::move(start));
      },
      asio::use_awaitable, std::move(task), limit);
}

}  // namespace talvex::update_client

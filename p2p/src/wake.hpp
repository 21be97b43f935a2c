#pragma once
// A task's wake-up by whatever it watches: each notify() ends the task's wait, or the next one
// when it is not waiting; notifications meanwhile fold into one. The task checks what it waits
// for after each wake.
#include <memory>
#include <mutex>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "pending.hpp"

namespace talvex::p2p::detail {

class Wake {
 public:
  // From any thread.
  void notify() {
    Pending<bool> waiting;
    {
      std::lock_guard lock(mu_);
      if (!waiting_) {
        notified_ = true;
        return;
      }
      waiting = std::move(waiting_);
    }
    waiting.complete(true);
  }

  // One wait at a time.
  static asio::awaitable<void> wait(std::shared_ptr<Wake> self) {
    auto aw = asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
        [](auto handler, std::shared_ptr<Wake> w) {
          once_suspended<bool>(std::move(handler), [w](Pending<bool> p) { w->wait_with(std::move(p)); });
        },
        asio::use_awaitable, std::move(self));
    co_await std::move(aw);
  }

 private:
  void wait_with(Pending<bool> p) {
    {
      std::lock_guard lock(mu_);
      if (!std::exchange(notified_, false)) {
        waiting_ = std::move(p);
        return;
      }
    }
    p.complete(true);
  }

  std::mutex mu_;
  bool notified_ = false;
  Pending<bool> waiting_;
};

}  // namespace talvex::p2p::detail

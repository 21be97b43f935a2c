#pragma once
// What an execution context must let go of when it shuts down, though it is kept outside Asio's
// queues. Asio destroys the handlers in its own queues when its context goes, and with them the
// suspended coroutines. A handler kept elsewhere (by a channel, a connection's list of waiters, a
// semaphore) would survive, and with it the coroutine and whatever the coroutine holds, often the
// very object that keeps the handler: a cycle nothing frees. So would objects that hold each other
// until work on the context ends them, work that never runs once the context has gone. Each such
// hold is listed with a service of its context, whose shutdown releases the holds still listed.
// Header only; users link Asio.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>

namespace talvex {

class ContextHolds;

// Owned by a shared_ptr; listed with its context from enlist() until delist() or the shutdown.
class ContextHold : public std::enable_shared_from_this<ContextHold> {
 public:
  ContextHold() = default;
  ContextHold(const ContextHold&) = delete;
  ContextHold& operator=(const ContextHold&) = delete;
  virtual ~ContextHold();

 protected:
  // A hold made after the context's shutdown is not listed: nothing runs then that could make one
  // but the shutdown's own releases.
  void enlist(asio::execution_context& context);
  void delist();

 private:
  friend class ContextHolds;
  // Called once, in the context's shutdown, with nothing running on the context.
  virtual void release_at_shutdown() = 0;
  ContextHolds* service_ = nullptr;
  ContextHold* prev_ = nullptr;
  ContextHold* next_ = nullptr;
};

// The list of one execution context's holds.
class ContextHolds final : public asio::execution_context::service {
 public:
  using key_type = ContextHolds;
  inline static asio::execution_context::id id;

  explicit ContextHolds(asio::execution_context& context) : asio::execution_context::service(context) {}

 private:
  friend class ContextHold;

  void link(ContextHold* h) {
    std::lock_guard lock(mu_);
    if (shut_) return;
    h->service_ = this;
    h->next_ = head_;
    if (head_) head_->prev_ = h;
    head_ = h;
  }
  void unlink(ContextHold* h) {
    std::lock_guard lock(mu_);
    unlink_locked(h);
  }
  void unlink_locked(ContextHold* h) {
    if (h->service_ != this) return;
    if (h->prev_) h->prev_->next_ = h->next_;
    else head_ = h->next_;
    if (h->next_) h->next_->prev_ = h->prev_;
    h->prev_ = h->next_ = nullptr;
    h->service_ = nullptr;
  }

  // A release may free other holds (a coroutine's frame that owned them): one at a time, each
  // kept alive while it releases, and never under the lock.
  void shutdown() override {
    for (;;) {
      std::shared_ptr<ContextHold> next;
      {
        std::lock_guard lock(mu_);
        if (!head_) {
          shut_ = true;
          return;
        }
        ContextHold* h = head_;
        next = h->weak_from_this().lock();
        unlink_locked(h);
      }
      if (next) next->release_at_shutdown();
    }
  }

  std::mutex mu_;
  ContextHold* head_ = nullptr;
  bool shut_ = false;
};

inline ContextHold::~ContextHold() { delist(); }

inline void ContextHold::enlist(asio::execution_context& context) {
  asio::use_service<ContextHolds>(context).link(this);
}

inline void ContextHold::delist() {
  if (service_) service_->unlink(this);
}

// A completion handler held until take(), or destroyed at its context's shutdown. It keeps its
// executor's work counted meanwhile, as a pending operation of Asio's own does. A class derived
// from it may add how the handler is completed, in the same allocation.
template <class Handler>
class HeldHandler : public ContextHold {
 public:
  using Executor = asio::associated_executor_t<Handler>;
  struct Taken {
    Handler handler;
    asio::executor_work_guard<Executor> work;
  };

  HeldHandler(Handler handler, const Executor& executor)
      : held_(Taken{std::move(handler), asio::executor_work_guard<Executor>(executor)}) {}

  template <class Held = HeldHandler>
  static std::shared_ptr<Held> hold(Handler handler) {
    const Executor executor = asio::get_associated_executor(handler);
    auto held = std::make_shared<Held>(std::move(handler), executor);
    held->enlist(asio::query(executor, asio::execution::context));
    return held;
  }

  // The handler and its work, once; none when taken before or destroyed at shutdown.
  std::optional<Taken> take() {
    std::optional<Taken> out;
    {
      std::lock_guard lock(mu_);
      if (!held_) return out;
      out.emplace(std::move(*held_));
      held_.reset();
    }
    delist();
    return out;
  }

  // Takes the handler and posts its call with `args` to its own executor; nothing when it was
  // taken before or destroyed at shutdown.
  template <class... Args>
  void post_completion(Args... args) {
    auto taken = take();
    if (!taken) return;
    auto ex = taken->work.get_executor();
    asio::post(ex, [taken = std::move(*taken), ... args = std::move(args)]() mutable {
      std::move(taken.handler)(std::move(args)...);
    });
  }

 private:
  void release_at_shutdown() final { take(); }

  std::mutex mu_;
  std::optional<Taken> held_;
};

}  // namespace talvex

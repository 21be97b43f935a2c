#include "due_timer.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace talvex::net {

DueTimer::DueTimer(asio::any_io_executor executor)
    : strand_(asio::make_strand(std::move(executor))), timer_(strand_, kNever) {}

std::shared_ptr<DueTimer> DueTimer::start(asio::any_io_executor executor, std::function<bool()> on_due) {
  auto self = std::make_shared<DueTimer>(std::move(executor));
  asio::co_spawn(self->strand_, run(self, std::move(on_due)), asio::detached);
  return self;
}

void DueTimer::set(Clock::time_point at) {
  // Moving the deadline ends the wait under way, which then waits for the new one.
  asio::post(strand_, [self = shared_from_this(), at] {
    if (!self->stopped_) self->timer_.expires_at(at);
  });
}

void DueTimer::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    self->stopped_ = true;
    self->timer_.cancel();
  });
}

asio::awaitable<void> DueTimer::run(std::shared_ptr<DueTimer> self, std::function<bool()> on_due) {
  while (!self->stopped_) {
    asio::error_code ec;
    co_await self->timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (self->stopped_) break;
    if (ec) continue;
    // Due: the loop sets the next deadline once it has looked at what is due now.
    self->timer_.expires_at(kNever);
    if (!on_due()) break;
  }
}

}  // namespace talvex::net

// Tasks of the update tools that still wait when the runtime goes are freed with it, although
// what they wait on is kept by themselves; a time limit ended on another worker than the one
// that set it; what a raced task throws comes out of the race.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "talvex/testing/runtime.hpp"
#include "talvex/update_client/async.hpp"

namespace talvex::update_client {
namespace {

// Never ends on its own: waits for a permit that nobody gives back.
asio::awaitable<int> wait_for_permit(std::shared_ptr<AsyncSemaphore> turnstile) {
  co_await turnstile->acquire();
  co_return 1;
}

asio::awaitable<void> holding_permit_wait(std::shared_ptr<AsyncSemaphore> turnstile, std::shared_ptr<int> alive) {
  co_await wait_for_permit(turnstile);
  ++*alive;
}

asio::awaitable<void> within_an_hour(std::shared_ptr<AsyncSemaphore> turnstile, std::shared_ptr<int> alive) {
  co_await within(wait_for_permit(turnstile), std::chrono::hours(1));
  ++*alive;
}

TEST(AsyncToolsTest, WaitersStillWaitingWhenTheRuntimeGoesAreFreedWithIt) {
  using Task = asio::awaitable<void> (*)(std::shared_ptr<AsyncSemaphore>, std::shared_ptr<int>);
  const struct {
    const char* name;
    Task task;
  } cases[] = {{"a permit", holding_permit_wait}, {"a time limit on it", within_an_hour}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::weak_ptr<int> watched;
    {
      asio::io_context io;
      auto turnstile = std::make_shared<AsyncSemaphore>(0);
      auto alive = std::make_shared<int>(0);
      watched = alive;
      asio::co_spawn(io, c.task(std::move(turnstile), std::move(alive)), asio::detached);
      io.run_for(std::chrono::milliseconds(20));
      ASSERT_FALSE(watched.expired()) << "the task waits";
    }
    EXPECT_TRUE(watched.expired());
  }
}

asio::awaitable<int> ends_after(std::chrono::microseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  co_return 1;
}

// The race starts inside the awaiting task's suspension. The limit or the task may end it on the
// other worker, and that worker resume the task and free its frame, before the thread that
// started the race has left it (run by the thread sanitizer tree). The task the limit beats is
// an hour long: one of a few hundred microseconds could end first on a descheduled machine.
TEST(AsyncToolsTest, ARaceEndedOnTheOtherWorkerLeavesItsStarterAlone) {
  using std::chrono::microseconds;
  const struct {
    const char* name;
    microseconds task, limit;
    bool in_time;
  } cases[] = {{"the limit passes at once", std::chrono::hours(1), microseconds(0), false},
               {"the task ends at once", microseconds(0), std::chrono::hours(1), true}};
  constexpr int kRounds = 5000;
  talvex::testing::TestRuntime rt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int in_time = rt.run([](microseconds task, microseconds limit) -> asio::awaitable<int> {
      int ended = 0;
      for (int i = 0; i < kRounds; ++i) ended += (co_await within(ends_after(task), limit)).has_value();
      co_return ended;
    }(c.task, c.limit));
    EXPECT_EQ(in_time, c.in_time ? kRounds : 0);
  }
}

asio::awaitable<int> fails_at_once() {
  throw std::runtime_error("the task failed");
  co_return 0;
}

// What the task throws comes out of the race, in time or not.
TEST(AsyncToolsTest, ARaceRethrowsWhatItsTaskThrew) {
  talvex::testing::TestRuntime rt;
  const bool thrown = rt.run([]() -> asio::awaitable<bool> {
    try {
      co_await within(fails_at_once(), std::chrono::hours(1));
    } catch (const std::runtime_error& e) {
      co_return std::string_view(e.what()) == "the task failed";
    }
    co_return false;
  }());
  EXPECT_TRUE(thrown);
}

}  // namespace
}  // namespace talvex::update_client

// Tasks of the update tools that still wait when the runtime goes are freed with it, although
// what they wait on is kept by themselves.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <memory>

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

}  // namespace
}  // namespace talvex::update_client

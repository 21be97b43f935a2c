// The loop's schedule with shortened timers: the first publication, both timers at once,
// a publication per wake message, republication by age, and the end when the channel closes.
#include <gtest/gtest.h>

#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/discovery/sync_loop.hpp"
#include "talvex/testing/runtime.hpp"

namespace talvex::discovery {

// Not in the unnamed namespace: the loop's coroutine frame holds a receiver of it, and GCC warns
// of a frame with a member of internal linkage.
struct SyncLoopTestWake {};

namespace {

using namespace std::chrono_literals;

using Wake = SyncLoopTestWake;

struct Journal {
  std::mutex mutex;
  std::string events;
  std::function<void(char)> on_event;
  void add(char c) {
    std::function<void(char)> hook;
    {
      std::lock_guard lock(mutex);
      events += c;
      hook = on_event;
    }
    if (hook) hook(c);
  }
  std::string get() {
    std::lock_guard lock(mutex);
    return events;
  }
};

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

SyncLoopActions actions(Journal& j, std::chrono::milliseconds sync_takes = 0ms) {
  SyncLoopActions a;
  a.publish_own_addr = [&j]() -> asio::awaitable<void> {
    j.add('P');
    co_return;
  };
  a.sync_pass = [&j, sync_takes]() -> asio::awaitable<void> {
    j.add('S');
    co_await pause(sync_takes);
  };
  a.sweep = [&j]() -> asio::awaitable<void> {
    j.add('W');
    co_return;
  };
  return a;
}

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(SyncLoopTest, StartsWithAPublicationThenBothTimers) {
  testing::TestRuntime rt;
  Journal j;
  auto [tx, rx] = net::make_channel<Wake>();
  SyncLoopSettings s{20ms, 10s, 10s, 10s};
  const auto started = std::chrono::steady_clock::now();
  auto loop = asio::co_spawn(rt.executor(), directory_sync_loop(std::move(rx), s, actions(j)),
                             asio::use_future);
  ASSERT_TRUE(wait_until([&] { return j.get().size() >= 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
  const auto e = j.get();
  EXPECT_EQ(e[0], 'P');
  EXPECT_TRUE(e.substr(1, 2) == "SW" || e.substr(1, 2) == "WS") << e;

  // Each wake message is one publication.
  tx.send({});
  tx.send({});
  ASSERT_TRUE(wait_until([&] { return j.get().size() >= 5; }));
  EXPECT_EQ(j.get().substr(3), "PP");

  // With every sender gone the loop ends.
  tx.reset();
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(j.get().size(), 5u);
}

TEST(SyncLoopTest, WakesQueuedDuringAPassEachPublish) {
  testing::TestRuntime rt;
  Journal j;
  auto [tx, rx] = net::make_channel<Wake>();
  // The first pass takes a while; three wakes arrive meanwhile.
  j.on_event = [&, sent = false](char c) mutable {
    if (c == 'S' && !sent) {
      sent = true;
      for (int i = 0; i < 3; ++i) tx.send({});
    }
  };
  SyncLoopSettings s{1ms, 10s, 10s, 10s};
  auto loop = asio::co_spawn(rt.executor(), directory_sync_loop(std::move(rx), s, actions(j, 50ms)),
                             asio::use_future);
  ASSERT_TRUE(wait_until([&] { return j.get().size() >= 6; }));
  auto e = j.get();
  std::erase(e, 'W');
  EXPECT_EQ(e, "PSPPP");
  j.on_event = nullptr;
  tx.reset();
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
}

TEST(SyncLoopTest, RepublishesAfterThePassThatFollowsTheAge) {
  testing::TestRuntime rt;
  Journal j;
  auto [tx, rx] = net::make_channel<Wake>();
  SyncLoopSettings s{1ms, 40ms, 10s, 100ms};
  auto loop = asio::co_spawn(rt.executor(), directory_sync_loop(std::move(rx), s, actions(j)),
                             asio::use_future);
  ASSERT_TRUE(wait_until([&] {
    const auto e = j.get();
    return std::count(e.begin(), e.end(), 'P') >= 3;
  }));
  tx.reset();
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
  auto e = j.get();
  std::erase(e, 'W');
  // After the first, every publication directly follows a pass.
  EXPECT_EQ(e[0], 'P');
  for (std::size_t i = 1; i < e.size(); ++i) {
    if (e[i] == 'P') {
      EXPECT_EQ(e[i - 1], 'S') << e;
    }
  }
}

}  // namespace
}  // namespace talvex::discovery

// The program's quit ends the network side without waiting for the closing periods after the
// closes: it takes the endpoint off its run before it closes the run's command queue. A run
// whose queue has closed takes its endpoint back and closes it itself, waiting out every
// connection's closing period (seconds on a slow path), and a quit that found the endpoint gone
// waited with it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "network_fixture.hpp"

namespace talvex::app::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TwoAccountsTest, AQuitTakesTheEndpointBeforeItClosesTheRunsQueue) {
  CoreLog log;
  Account a("ann"), b("bob");
  a.unlock();
  b.unlock();
  befriend(a, b);
  ASSERT_TRUE(b.shows_online(a.id));

  // The command queue is held, as by a command being queued, while the quit starts: by the
  // time it can close the queue, the endpoint is off the run. (No UI events run meanwhile: a
  // handler that queues a command would wait for this same lock.)
  std::future<void> quit;
  a.shared.net_tx->with([&](std::optional<net::NetCommandSender>&) {
    quit = std::async(std::launch::async, [&] { stop_network(a.runtime, a.shared); });
    bool taken = false;
    for (const auto end = std::chrono::steady_clock::now() + 10s; !taken && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms)) {
      taken = !a.shared.endpoint_slot->get();
    }
    EXPECT_TRUE(taken) << "the quit closes the run's queue before it has the endpoint";
  });
  quit.get();
  EXPECT_FALSE(log.has("did not stop")) << "the quit gave up waiting for the network side";

  // The close reached the friend: it shows this device gone, long before its idle timer would.
  EXPECT_TRUE(pump_until([&] { return !b.shows_online(a.id); }, 15s));
}

}  // namespace
}  // namespace talvex::app::testing

// A hurry is a burst, not a state: a client that something waits on (sign::Wanted) tries again
// every backoff_hurried only for hurry_burst after the relay was last heard or the client roused,
// then on its backoff for as long as it is wanted; a sign of a way back (sign::WayBack) starts a
// new burst. The whole outage gives one warning.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "client_log.hpp"
#include "listener.hpp"
#include "test_client.hpp"

namespace talvex::relay::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Lets each connection in and closes it at once, so that each try of the client's fails at
// its login; notes when each came.
class ClosingRelay {
 public:
  ClosingRelay() {
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_.fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listener_.fd, nullptr, nullptr);
        if (fd < 0) continue;
        ::close(fd);
        std::lock_guard lock(mu_);
        tries_.push_back(Clock::now());
      }
    });
  }
  ~ClosingRelay() {
    stop_ = true;
    thread_.join();
  }
  std::string url() const { return listener_.url(); }
  std::vector<Clock::time_point> tries() {
    std::lock_guard lock(mu_);
    return tries_;
  }
  // Waits until `done` holds for the tries so far.
  bool wait_until(const std::function<bool(const std::vector<Clock::time_point>&)>& done,
                  std::chrono::milliseconds timeout = 10s) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (done(tries())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  Listener listener_{64};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Clock::time_point> tries_;
  std::thread thread_;
};

constexpr auto kHurried = 20ms;
constexpr auto kBurst = 600ms;
constexpr auto kBackoffMax = 300ms;
// Longer than any gap between hurried tries, shorter than the backoff's least wait past the
// burst (half its cap: the relay has been unheard longer than the cap by then).
constexpr auto kLongGap = 120ms;

RelayClientOptions burst_options() {
  auto o = fast_options();
  o.backoff_hurried = kHurried;
  o.hurry_burst = kBurst;
  o.backoff_max = kBackoffMax;
  o.keepalive_interval = 10s;
  return o;
}

// The first try after `from` that follows a gap of at least kLongGap; none yet.
std::optional<std::size_t> first_long_gap(const std::vector<Clock::time_point>& t, std::size_t from) {
  for (std::size_t i = from + 1; i < t.size(); ++i) {
    if (t[i] - t[i - 1] >= kLongGap) return i;
  }
  return std::nullopt;
}

TEST(RelayClientBurst, HurriedTriesEndByThemselvesAndARouseStartsThemAgain) {
  ClientLog log;
  ClosingRelay relay;
  const auto start = Clock::now();
  TestClient client(relay.url(), Identity::generate(), burst_options());
  client.client().tell(sign::Wanted{true});

  // The burst, then three tries on the backoff.
  std::optional<std::size_t> ended;
  ASSERT_TRUE(relay.wait_until([&](const auto& t) {
    ended = first_long_gap(t, 0);
    return ended && t.size() >= *ended + 3;
  })) << log.all();
  auto tries = relay.tries();
  const auto burst_ms = std::chrono::duration_cast<std::chrono::milliseconds>(tries[*ended - 1] - start);
  std::printf("burst: %zu tries in %lld ms; then waits of", *ended, static_cast<long long>(burst_ms.count()));
  for (std::size_t i = *ended; i < tries.size(); ++i) {
    std::printf(" %lld", static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(tries[i] - tries[i - 1]).count()));
    EXPECT_GE(tries[i] - tries[i - 1], kLongGap) << "past the burst, the backoff";
  }
  std::printf(" ms\n");
  EXPECT_GE(*ended, 8u) << "about one a backoff_hurried within the burst";
  EXPECT_GE(burst_ms, kBurst - 2 * kHurried);
  EXPECT_LE(burst_ms, kBurst + 200ms);

  // Roused: a burst again, as long.
  const std::size_t before = relay.tries().size();
  const auto roused = Clock::now();
  client.client().tell(sign::WayBack{});
  std::optional<std::size_t> again;
  ASSERT_TRUE(relay.wait_until([&](const auto& t) {
    again = first_long_gap(t, before);
    return again.has_value();
  })) << log.all();
  tries = relay.tries();
  EXPECT_GE(*again - before, 8u);
  EXPECT_LE(tries[before] - roused, kLongGap) << "the wait under way is cut short";

  // Wanted no more, a rouse hurries nothing.
  client.client().tell(sign::Wanted{false});
  const std::size_t unwanted = relay.tries().size();
  client.client().tell(sign::WayBack{});
  ASSERT_TRUE(relay.wait_until([&](const auto& t) { return t.size() >= unwanted + 2; })) << log.all();
  tries = relay.tries();
  EXPECT_GE(tries[unwanted + 1] - tries[unwanted], kLongGap);

  EXPECT_EQ(log.count("cannot connect"), 1u) << "one warning for the outage\n" << log.all();
}

}  // namespace
}  // namespace talvex::relay::testing

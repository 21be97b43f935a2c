// Waiting on the socket for a peer's reply: when a reader that answered waits, and that the
// replies, the peers' data and the event loop's timers all come through.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "reply_wait.hpp"
#include "talvex/p2p/trace.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using detail::ReplyWait;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// What happens to a reader, in order; then whether it waits for the reply to its last answer.
struct Happening {
  enum Kind { answer, arrive, miss } kind;
  microseconds at{};
};
struct DecisionCase {
  const char* name;
  std::vector<Happening> happenings;
  microseconds now;        // when it asks
  microseconds run_start;  // when its run of waits began
  bool waits;
};

class ReplyWaitDecisions : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(ReplyWaitDecisions, FollowWhatCameBefore) {
  const auto& c = GetParam();
  const ReplyWait::Clock::time_point t0{};
  ReplyWait w;
  for (const auto& h : c.happenings) {
    if (h.kind == Happening::answer) w.answered(t0 + h.at);
    else if (h.kind == Happening::arrive) w.arrived(t0 + h.at);
    else w.missed();
  }
  EXPECT_EQ(w.should_wait(t0 + c.now, t0 + c.run_start), c.waits);
}

using H = Happening;
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyWaitDecisions,
    ::testing::Values(
        DecisionCase{"NothingAnsweredYet", {}, microseconds(0), microseconds(0), false},
        DecisionCase{"FirstAnswerWithoutAReplySeen", {{H::answer, microseconds(0)}}, microseconds(1), microseconds(1), false},
        DecisionCase{"AfterAQuickReply",
                     {{H::answer, microseconds(0)}, {H::arrive, microseconds(100)}, {H::answer, microseconds(150)}},
                     microseconds(160), microseconds(160), true},
        DecisionCase{"AfterAReplyJustInTime",
                     {{H::answer, microseconds(0)}, {H::arrive, microseconds(500)}, {H::answer, microseconds(600)}},
                     microseconds(600), microseconds(600), true},
        DecisionCase{"AfterASlowReply",
                     {{H::answer, microseconds(0)}, {H::arrive, microseconds(2000)}, {H::answer, microseconds(2100)}},
                     microseconds(2100), microseconds(2100), false},
        DecisionCase{"QuickRepliesThenASlowOne",
                     {{H::answer, microseconds(0)}, {H::arrive, microseconds(50)}, {H::answer, microseconds(60)},
                      {H::arrive, microseconds(5000)}, {H::answer, microseconds(5010)}},
                     microseconds(5010), microseconds(5010), false},
        DecisionCase{"AfterAWaitThatMissed",
                     {{H::answer, microseconds(0)}, {H::arrive, microseconds(50)}, {H::answer, microseconds(60)},
                      {H::miss}, {H::answer, microseconds(9000)}},
                     microseconds(9000), microseconds(9000), false},
        DecisionCase{"QuickAgainAfterAMiss",
                     {{H::answer, microseconds(0)}, {H::miss}, {H::answer, microseconds(9000)},
                      {H::arrive, microseconds(9040)}, {H::answer, microseconds(9050)}},
                     microseconds(9050), microseconds(9050), true},
        DecisionCase{"DataThatAnswersNothing",
                     {{H::answer, microseconds(0)}, {H::arrive, microseconds(50)}, {H::arrive, microseconds(80)}},
                     microseconds(90), microseconds(90), false},
        DecisionCase{"RunOfWaitsUsedUp",
                     {{H::answer, microseconds(0)}, {H::arrive, microseconds(50)}, {H::answer, microseconds(1000)}},
                     microseconds(1000), microseconds(0), false},
        DecisionCase{"RunOfWaitsNotYetUsedUp",
                     {{H::answer, microseconds(0)}, {H::arrive, microseconds(50)}, {H::answer, microseconds(990)}},
                     microseconds(990), microseconds(0), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each side on a runtime of its own, set up as the program sets up its own: two workers, and the
// concurrency hint under which a waiting reader holds up the event loop most.
struct TwoRuntimes {
  Runtime near{2};
  Runtime far{2};
  Endpoint dialler;
  Endpoint echo;

  TwoRuntimes() {
    auto d = Endpoint::bind(near.executor(), loopback({"talvex/1"}));
    auto e = Endpoint::bind(far.executor(), loopback({"talvex/1"}));
    if (!d || !e) throw std::runtime_error("bind failed");
    dialler = *d;
    echo = *e;
  }
  ~TwoRuntimes() {
    (void)near.run([](Endpoint d) -> awaitable<bool> { co_await d.close(); co_return true; }(dialler));
    (void)far.run([](Endpoint e) -> awaitable<bool> { co_await e.close(); co_return true; }(echo));
  }

  // Serves one stream: sends each 8-byte frame back as soon as it has read it.
  void serve() {
    asio::co_spawn(far.executor(), [](Endpoint e) -> awaitable<void> {
      auto c = co_await accept_one(e);
      if (!c) co_return;
      auto bi = co_await c->accept_bi();
      if (!bi) co_return;
      for (;;) {
        std::array<std::uint8_t, 8> frame{};
        if (!co_await bi->recv.read_exact(frame)) co_return;
        if (!co_await bi->send.write_all(frame)) co_return;
      }
    }(echo), asio::detached);
  }

  // Sends `trips` numbered frames one after the other, each `pause` after the last came back;
  // true when each came back as sent.
  bool round_trips(int trips, milliseconds pause = milliseconds(0)) {
    return near.run([](Endpoint d, EndpointAddr to, int trips, milliseconds pause) -> awaitable<bool> {
      auto c = co_await d.connect(to, "talvex/1");
      if (!c) co_return false;
      auto bi = co_await c->open_bi();
      if (!bi) co_return false;
      asio::steady_timer t(co_await asio::this_coro::executor);
      for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(trips); ++i) {
        std::array<std::uint8_t, 8> frame{}, back{};
        std::memcpy(frame.data(), &i, sizeof i);
        if (!co_await bi->send.write_all(frame)) co_return false;
        if (!co_await bi->recv.read_exact(back) || back != frame) co_return false;
        if (pause.count() > 0) {
          t.expires_after(pause);
          co_await t.async_wait(asio::use_awaitable);
        }
      }
      c->close(0, "");
      co_return true;
    }(dialler, addr_of(echo), trips, pause));
  }
};

// How often each step was recorded while fn ran, in both endpoints.
std::map<trace::Step, int> steps_during(const std::function<void()>& fn) {
  trace::start(1 << 20);
  fn();
  std::map<trace::Step, int> counts;
  for (const auto& e : trace::stop()) ++counts[e.step];
  return counts;
}

TEST(ReplyWait, QuickRepliesAreReadByTheReaderThatAnswered) {
  TwoRuntimes t;
  t.serve();
  bool intact = false;
  auto counts = steps_during([&] { intact = t.round_trips(500); });
  EXPECT_TRUE(intact);
  EXPECT_GT(counts[trace::Step::reply_read], 0);
}

TEST(ReplyWait, APeerThatPausesBeforeItsNextFrameIsNotWaitedFor) {
  TwoRuntimes t;
  t.serve();
  bool intact = false;
  auto counts = steps_during([&] { intact = t.round_trips(30, milliseconds(3)); });
  EXPECT_TRUE(intact);
  EXPECT_EQ(counts[trace::Step::reply_read], 0);
  EXPECT_EQ(counts[trace::Step::reply_missed], 0);
}

TEST(ReplyWait, TimersRunWhileRepliesKeepComing) {
  TwoRuntimes t;
  t.serve();
  // A 2 ms timer on the dialler's event loop, which round trips keep answering meanwhile.
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> worst_late_us{0};
  auto ticks = spawn(t.near.executor(), [](std::atomic<bool>& stop, std::atomic<std::int64_t>& worst) -> awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    int n = 0;
    while (!stop) {
      const auto due = std::chrono::steady_clock::now() + milliseconds(2);
      timer.expires_at(due);
      co_await timer.async_wait(asio::use_awaitable);
      const auto late = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - due).count();
      worst = std::max<std::int64_t>(worst, late);
      ++n;
    }
    co_return n;
  }(stop, worst_late_us));
  const auto started = std::chrono::steady_clock::now();
  bool intact = false;
  auto counts = steps_during([&] { intact = t.round_trips(10000); });
  const auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  const int n = t.near.run(ticks.get());
  EXPECT_TRUE(intact);
  EXPECT_GT(counts[trace::Step::reply_read], 0);
  EXPECT_GT(n, 0);
  // Left to wait for replies as long as they kept coming, the reader would hold the timer back
  // until the last round trip.
  EXPECT_LT(worst_late_us.load(), 100'000) << "round trips took "
                                          << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
}

}  // namespace
}  // namespace talvex::p2p

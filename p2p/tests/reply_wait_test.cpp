// Waiting on the socket for a peer's reply: when a reader that answered waits, and that the
// replies, the peers' data and the event loop's timers all come through.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "missed_wait.hpp"
#include "reply_timer.hpp"
#include "reply_wait.hpp"
#include "talvex/p2p/trace.hpp"
#include "udp_path.hpp"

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

// The reply timer as one wait after another finds it: set for some time or not set, set or kept
// for the wait's deadline, and readable only once that setting has passed.
struct TimerCase {
  const char* name;
  std::optional<milliseconds> set_for;  // from now, by an earlier wait
  bool fired;                            // that setting has passed
  milliseconds deadline;                 // from now
  milliseconds fires_in;                 // from now, as the timer is left
};

class ReplyTimerSettings : public ::testing::TestWithParam<TimerCase> {};

// How long until the timer fires; zero when it is not set.
milliseconds time_left(const detail::ReplyTimer& t) {
  itimerspec left{};
  if (::timerfd_gettime(t.fd(), &left) != 0) return milliseconds(-1);
  return std::chrono::duration_cast<milliseconds>(std::chrono::seconds(left.it_value.tv_sec) +
                                                  std::chrono::nanoseconds(left.it_value.tv_nsec));
}

bool readable(const detail::ReplyTimer& t, int timeout_ms) {
  pollfd p{t.fd(), POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

TEST_P(ReplyTimerSettings, AreKeptWhileTheyComeFirst) {
  const auto& c = GetParam();
  auto t = detail::ReplyTimer::open();
  ASSERT_TRUE(t);
  if (c.set_for) {
    const auto now = ReplyWait::Clock::now();
    ASSERT_TRUE(t->fire_by(now + *c.set_for, now));
  }
  if (c.fired) {
    ASSERT_TRUE(readable(*t, 10'000));
  }
  const auto now = ReplyWait::Clock::now();
  ASSERT_TRUE(t->fire_by(now + c.deadline, now));
  // Within half a second of the setting expected: far apart from the other one in every case.
  EXPECT_NEAR(time_left(*t).count(), c.fires_in.count(), 500) << "ms left";
  EXPECT_FALSE(readable(*t, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyTimerSettings,
    ::testing::Values(TimerCase{"NotSetBefore", std::nullopt, false, milliseconds(5000), milliseconds(5000)},
                      TimerCase{"SetForEarlier", milliseconds(2000), false, milliseconds(5000), milliseconds(2000)},
                      TimerCase{"SetForLater", milliseconds(9000), false, milliseconds(5000), milliseconds(5000)},
                      TimerCase{"SetForTheSameTime", milliseconds(5000), false, milliseconds(5000), milliseconds(5000)},
                      TimerCase{"FiredAlready", milliseconds(1), true, milliseconds(5000), milliseconds(5000)}),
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

  // Serves one connection.
  void serve() {
    asio::co_spawn(far.executor(), [](Endpoint e) -> awaitable<void> {
      if (auto c = co_await accept_one(e)) co_await echo_frames(*c);
    }(echo), asio::detached);
  }

  // Sends `trips` numbered frames one after the other, each once the last came back, counting
  // those back in `done`; true when each came back as sent.
  bool round_trips(int trips, std::atomic<int>* done = nullptr) {
    return near.run([](Endpoint d, EndpointAddr to, int trips, std::atomic<int>* done) -> awaitable<bool> {
      auto c = co_await d.connect(to, "talvex/1");
      if (!c) co_return false;
      auto bi = co_await c->open_bi();
      if (!bi) co_return false;
      for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(trips); ++i) {
        std::array<std::uint8_t, 8> frame{}, back{};
        std::memcpy(frame.data(), &i, sizeof i);
        if (!co_await bi->send.write_all(frame)) co_return false;
        if (!co_await bi->recv.read_exact(back) || back != frame) co_return false;
        if (done) ++*done;
      }
      c->close(0, "");
      co_return true;
    }(dialler, addr_of(echo), trips, done));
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

// A socket's reader that answers each datagram, its turn going on for `linger` after the answer
// went out (more work in the turn, or a busy machine running the reader late), and a plain socket
// for a peer that sends its next datagram `pause` after each answer came. The answer is timed from
// before it went out and the pause by the same clock, so a reply is never quick however either
// side is run: the reader never waits. (A QUIC peer would add its acknowledgements, sent at once
// or a millisecond later as its own timers run: quick replies or not, as the scheduler has it.)
struct PauseCase {
  const char* name;
  milliseconds linger;
  milliseconds pause;
};

class PausingPeer : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PausingPeer, IsNotWaitedFor) {
  const auto& c = GetParam();
  constexpr int kTrips = 30;
  Runtime rt;
  const asio::ip::udp::endpoint local{asio::ip::make_address("127.0.0.1"), 0};
  auto path = detail::UdpPath::open(rt.executor(), local);
  ASSERT_TRUE(path);
  (*path)->start([linger = c.linger](detail::UdpPath& p, std::span<const detail::UdpPath::Datagram> batch) {
    for (const auto& d : batch) p.send(*d.remote, d.data, d.data.size());
    detail::turn_marks().reply_expected = true;
    std::this_thread::sleep_for(linger);
  });
  asio::io_context io;
  asio::ip::udp::socket peer(io, local);
  const timeval limit{10, 0};
  ASSERT_EQ(::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  int intact = 0;
  auto counts = steps_during([&] {
    for (std::uint64_t i = 0; i < kTrips; ++i) {
      std::array<std::uint8_t, 8> out{}, back{};
      std::memcpy(out.data(), &i, sizeof i);
      asio::error_code ec;
      peer.send_to(asio::buffer(out), (*path)->bound(), 0, ec);
      if (ec || peer.receive(asio::buffer(back), 0, ec) != back.size() || ec || back != out) break;
      ++intact;
      std::this_thread::sleep_for(c.pause);
    }
  });
  (*path)->close();
  EXPECT_EQ(intact, kTrips);
  EXPECT_EQ(counts[trace::Step::reply_read], 0);
  EXPECT_EQ(counts[trace::Step::reply_missed], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PausingPeer,
                         ::testing::Values(PauseCase{"TurnEndsAtItsAnswer", milliseconds(0), milliseconds(3)},
                                           PauseCase{"TurnGoesOnPastThePause", milliseconds(5), milliseconds(3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyWait, TimersRunWhileRepliesKeepComing) {
  TwoRuntimes t;
  t.serve();
  // A 2 ms timer on the dialler's event loop, which round trips keep answering meanwhile. How
  // late it runs is counted in round trips, not in time: a machine too busy to run the timer
  // runs no round trips either.
  constexpr int kTrips = 10000;
  std::atomic<bool> stop{false};
  std::atomic<int> trips_done{0};
  std::atomic<int> worst_trips{0};
  std::atomic<std::int64_t> worst_late_us{0};
  auto ticks = spawn(t.near.executor(), [](std::atomic<bool>& stop, const std::atomic<int>& done, std::atomic<int>& worst_trips,
                                           std::atomic<std::int64_t>& worst) -> awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    int n = 0;
    while (!stop) {
      const auto due = std::chrono::steady_clock::now() + milliseconds(2);
      const int done_when_set = done;
      timer.expires_at(due);
      co_await timer.async_wait(asio::use_awaitable);
      const auto late = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - due).count();
      worst = std::max<std::int64_t>(worst, late);
      worst_trips = std::max(worst_trips.load(), done - done_when_set);
      ++n;
    }
    co_return n;
  }(stop, trips_done, worst_trips, worst_late_us));
  bool intact = false;
  auto counts = steps_during([&] { intact = t.round_trips(kTrips, &trips_done); });
  stop = true;
  const int n = t.near.run(ticks.get());
  EXPECT_TRUE(intact);
  EXPECT_GT(counts[trace::Step::reply_read], 0);
  EXPECT_GT(n, 0);
  // Left to wait for replies as long as they kept coming, the reader would hold the timer back
  // until the last round trip; one run of waits lasts a millisecond.
  EXPECT_LT(worst_trips.load(), kTrips / 10) << "worst " << worst_late_us.load() << " us late";
}

// While the server's reader waits in vain for a reply on one connection, another connection's
// round trips all come through (their latency beside it is a benchmark's figure).
TEST(ReplyWait, AMissedWaitDoesNotHoldUpAnotherConnection) {
  std::map<trace::Step, int> counts;
  const auto f = missed_wait([&](const std::function<void()>& beside) { counts = steps_during(beside); });
  EXPECT_EQ(f.alone.size(), MissedWaitFigures::kTrips);
  EXPECT_EQ(f.beside_bursts.size(), MissedWaitFigures::kTrips);
  EXPECT_TRUE(f.bursts_intact);
  EXPECT_GT(counts[trace::Step::reply_missed], 0) << "the server's reader never waited in vain";
}

}  // namespace
}  // namespace talvex::p2p

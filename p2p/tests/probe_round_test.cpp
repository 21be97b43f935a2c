// What the rounds of checks of a direct path that drops everything cost a chat on the relay, both
// sides in this process: the timers a round runs, and how the rounds of an idle chat space out.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "loopback.hpp"
#include "relay_paths.hpp"
#include "relay_process.hpp"
#include "talvex/p2p/trace.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using std::chrono::milliseconds;
using relay::testing::RelayProcess;
using trace::Step;

// Two endpoints on a relay; the dialler is given the listener's id and relay, and as its direct
// addresses sockets that never read.
class OnTheRelay {
 public:
  OnTheRelay(int routes, milliseconds path_retry) {
    auto o = loopback({"talvex/1"});
    o.relay_url = relay_.url();
    o.transport.path_retry = path_retry;
    auto a = Endpoint::bind(rt_.executor(), o);
    auto b = Endpoint::bind(rt_.executor(), o);
    if (!a || !b) throw std::runtime_error("bind failed");
    a_ = *a;
    b_ = *b;
    if (!rt_.run(relay_listed(*a_, true), std::chrono::seconds(10)) ||
        !rt_.run(relay_listed(*b_, true), std::chrono::seconds(10))) {
      throw std::runtime_error("no relay");
    }
    EndpointAddr to = b_->addr();
    to.direct_addrs.clear();
    for (int i = 0; i < routes; ++i) {
      holes_.push_back(std::make_unique<asio::ip::udp::socket>(io_, asio::ip::udp::endpoint{kV4, 0}));
      to.direct_addrs.insert(holes_.back()->local_endpoint());
    }
    auto p = rt_.run(connect_pair_at(*a_, *b_, to));
    if (!p) throw std::runtime_error(p.error().full());
    pair_ = *p;
  }
  Runtime& rt() { return rt_; }
  Pair& pair() { return pair_; }

  // Waits until the dialler has ended `rounds` rounds of checks in all.
  bool rounds_over(std::uint64_t rounds, milliseconds within) {
    return rt_.run(check_rounds_over(pair_.client, rounds, within));
  }

 private:
  RelayProcess relay_;
  Runtime rt_;
  asio::io_context io_;
  std::vector<std::unique_ptr<asio::ip::udp::socket>> holes_;
  std::optional<Endpoint> a_, b_;
  Pair pair_;
};

// The events of `step` between the first and the last end of a round in `events`, and those rounds.
struct PerRound {
  int rounds = 0;
  int gave_way = 0;
  int timer_runs = 0;
};

PerRound per_round(const std::vector<trace::Event>& events) {
  PerRound out;
  PerRound open;
  bool started = false;
  for (const auto& e : events) {
    if (e.step == Step::checks_ended) {
      if (started) {
        ++out.rounds;
        out.gave_way += open.gave_way;
        out.timer_runs += open.timer_runs;
      }
      started = true;
      open = {};
    }
    if (e.step == Step::route_gave_way) ++open.gave_way;
    if (e.step == Step::timer_fired) ++open.timer_runs;
  }
  return out;
}

struct Case {
  int routes;
  int gave_way;  // per round: each route but the last gives way on its timer
};

class ARoundOfChecks : public ::testing::TestWithParam<Case> {};

// While messages flow the rounds follow each other at once. A route that gives way to the next
// runs a timer of its own; the last one does not: its check's end, which ngtcp2 reports, ends
// the round. The rest are the connections' own timers: the check's repeats and its end, and the
// spare connection id it used, which the peer replaces.
TEST_P(ARoundOfChecks, RunsATimerOfItsOwnOnlyForARouteThatGivesWayToTheNext) {
  constexpr int kRounds = 4;
  const Case c = GetParam();
  OnTheRelay net(c.routes, milliseconds(100));
  ASSERT_TRUE(net.rounds_over(1, milliseconds(10000)));
  trace::start(1 << 16);
  const std::uint64_t first = net.pair().client.path_checks_ended() + 1;
  for (std::uint64_t n = first; n <= first + kRounds; ++n) {
    net.pair().client.in_use();
    if (!net.rounds_over(n, milliseconds(10000))) break;
  }
  const PerRound counted = per_round(trace::stop());
  ASSERT_GE(counted.rounds, kRounds);
  EXPECT_EQ(counted.gave_way, c.gave_way * counted.rounds);
  // A timer run late on a busy machine (a repeat of the check after its end, an acknowledgement
  // not yet gone) is not what this looks for.
  EXPECT_LE(counted.timer_runs, (6 + 4 * (c.routes - 1)) * counted.rounds + counted.rounds)
      << counted.timer_runs << " timer runs in " << counted.rounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Routes, ARoundOfChecks, ::testing::Values(Case{1, 0}, Case{2, 1}),
                         [](const auto& info) { return std::to_string(info.param.routes) + "Routes"; });

// An idle chat's rounds wait four times as long each time: 0.1 s, 0.4 s, 1.6 s. Twice as long, the
// third wait would be 0.4 s.
TEST(RoundsOfChecks, AnIdleChatsWaitsGrowFourfold) {
  OnTheRelay net(1, milliseconds(100));
  ASSERT_TRUE(net.rounds_over(1, milliseconds(10000)));
  trace::start(1 << 16);
  const bool over = net.rounds_over(net.pair().client.path_checks_ended() + 3, milliseconds(20000));
  std::vector<std::int64_t> ends;
  for (const auto& e : trace::stop()) {
    if (e.step == Step::checks_ended) ends.push_back(e.ns);
  }
  ASSERT_TRUE(over);
  ASSERT_EQ(ends.size(), 3u);
  // Each gap is a wait and a round, whose length the check's own timers set.
  const auto second = ends[1] - ends[0];
  const auto third = ends[2] - ends[1];
  EXPECT_GT(third - second, std::chrono::nanoseconds(milliseconds(800)).count())
      << "gaps " << second / 1000000 << " ms, " << third / 1000000 << " ms";
}

}  // namespace
}  // namespace talvex::p2p

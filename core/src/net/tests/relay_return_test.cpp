// A relayed chat (the direct link blocked) loses its relay for two minutes, longer than any burst
// of hurried tries: the relay host unreachable, or the relay process stopped and started again on
// its port. Messages written meanwhile arrive, all of them and in order, within 10 s of the
// relay's return, though the receiver has nothing waiting: both relay clients try evenly every
// few seconds past their bursts.
//
// The program's timers are divided by kScale in the default run: two minutes pass in 30 s; so is
// a try's wait for its SYN's answer. The kernel's timers are not.
// The same cases at full time run under the `long` label (ctest -L long).
//
// Needs root and `ip netns`; skips with a message where the machine does not allow them.
#include "endpoint_fixture.hpp"
#include "relay_process.hpp"
#include "scaled_relay.hpp"
#include "talvex/testing/netns.hpp"
#include "talvex/testing/nft.hpp"

namespace talvex::net {
namespace {

using namespace test;
using talvex::testing::in_netns;
using talvex::testing::kBlockDirect;
using talvex::testing::nft;
using talvex::testing::Namespaces;
using Clock = std::chrono::steady_clock;

constexpr int kScale = 4;
constexpr auto kAway = std::chrono::seconds(120);
constexpr auto kWithin = std::chrono::seconds(10);
constexpr std::uint64_t kWaiting = 3;  // messages written while the relay is away

enum class Away { relay_host, relay_process };

struct Case {
  const char* name;
  Away what;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void relay_returns(const Case& c, int scale) {
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create(true);
  ASSERT_TRUE(made) << made.error().full();
  ASSERT_TRUE(nft(ns.a(), kBlockDirect));
  auto relay = start_relay(ns.r(), 0);
  const auto port = relay->port();
  const std::string url = "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(port);
  const RelayOfTheEnvironment env(url);

  const auto settings = scaled(scale, url);
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  const auto ka = random_key(), kb = random_key();
  Node b(*rt_b, kb, {public_of(ka)}, settings);
  Node a(*rt_a, ka, {public_of(kb)}, settings);
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id()), 20s));
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id()), 20s));
  a.send(cmd::Send{b.id(), msg::Chat{1, 1, "before", false}});
  ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), 1), 10s));

  switch (c.what) {
    case Away::relay_host: ASSERT_TRUE(ns.set_relay_host(false)); break;
    case Away::relay_process: ASSERT_TRUE(relay->stop()); break;
  }
  const auto cut_at = Clock::now();
  for (std::uint64_t id = 2; id < 2 + kWaiting; ++id) a.send(cmd::Send{b.id(), msg::Chat{id, 1, "waiting", false}});
  // The outage's length is the case itself, not a wait for something to happen.
  std::this_thread::sleep_until(cut_at + kAway / scale);
  ASSERT_FALSE(b.events.wait_for(chat_from(a.id(), 2), 0ms)) << "no way to b during the outage";
  int hellos = count_matching(a.events, hello_from(b.id()));
  switch (c.what) {
    case Away::relay_host: ASSERT_TRUE(ns.set_relay_host(true)); break;
    case Away::relay_process: relay = start_relay(ns.r(), port); break;
  }
  const auto back = Clock::now();
  const auto last = 1 + kWaiting;
  const auto give_up = back + 60s;
  // As the controller does: what b has not shown goes again at each hello from b.
  while (!b.events.wait_for(chat_from(a.id(), last), 20ms) && Clock::now() < give_up) {
    if (const int now = count_matching(a.events, hello_from(b.id())); now > hellos) {
      hellos = now;
      for (std::uint64_t id = 2; id <= last; ++id) {
        if (!b.events.wait_for(chat_from(a.id(), id), 0ms)) a.send(cmd::Send{b.id(), msg::Chat{id, 1, "waiting", false}});
      }
    }
  }
  const auto arrived = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
  // Each message once, in the order written.
  std::vector<std::uint64_t> got;
  for (const auto& e : b.events.snapshot()) {
    const auto* in = std::get_if<ev::Incoming>(&e);
    const auto* chat = in && in->from == a.id() ? std::get_if<msg::Chat>(&in->msg) : nullptr;
    if (chat) got.push_back(chat->msg_id);
  }
  std::printf("%s (relay timers / %d, away %lld s): the waiting messages arrived %lld ms after the relay's return\n",
              c.name, scale,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kAway / scale).count()),
              static_cast<long long>(arrived.count()));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // At full time 10 s: the longest wait between tries (8.6 s) and the try; scaled, the tries' own
  // second (a SYN's wait) is not.
  EXPECT_LE(arrived, std::chrono::milliseconds(kWithin) / scale + (scale > 1 ? 1s : 0s));
}

const Case kCases[] = {
    {"RelayHostUnreachable", Away::relay_host},
    {"RelayProcessStopped", Away::relay_process},
};

class RelayAway : public ::testing::TestWithParam<Case> {};

TEST_P(RelayAway, WaitingMessagesArriveSoonAfterItsReturn) { relay_returns(GetParam(), kScale); }

INSTANTIATE_TEST_SUITE_P(Namespaces, RelayAway, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same at the program's own pace (ctest -L long).
class RelayAwayAtFullTime : public ::testing::TestWithParam<Case> {};

TEST_P(RelayAwayAtFullTime, WaitingMessagesArriveSoonAfterItsReturn) { relay_returns(GetParam(), 1); }

INSTANTIATE_TEST_SUITE_P(DISABLED_FullTime, RelayAwayAtFullTime, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::net

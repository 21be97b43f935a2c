// A relay seconds of round trip away from this device (every packet between them held that long
// on their link; the friend's way to the relay is quick) is reached, and a chat goes through it:
// from the start, and after a quick first connect when the round trip grows and the link is
// replaced (the relay process restarted on its port). The direct link is blocked. At the
// program's own pace: a try's time is the kernel's.
//
// Needs root and `ip netns`; skips with a message where the machine does not allow them.
#include "endpoint_fixture.hpp"
#include "relay_process.hpp"
#include "scaled_relay.hpp"
#include "talvex/testing/delayed_link.hpp"
#include "talvex/testing/netns.hpp"
#include "talvex/testing/nft.hpp"

namespace talvex::net {
namespace {

using namespace test;
using talvex::testing::DelayedLink;
using talvex::testing::in_netns;
using talvex::testing::kBlockDirect;
using talvex::testing::nft;
using talvex::testing::Namespaces;
using Clock = std::chrono::steady_clock;

// The relay's address on the delayed link; b reaches it through r as any of r's addresses.
constexpr const char* kFarRelay = "10.77.9.1";

enum class First { far, quick };

struct Case {
  const char* name;
  std::chrono::milliseconds round_trip;
  First first;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

bool relay_up(const NetEvent& e) {
  const auto* s = std::get_if<ev::NetStatus>(&e);
  return s && !s->address.relay_urls.empty();
}

std::chrono::milliseconds since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

void far_relay(const Case& c) {
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create(true);
  ASSERT_TRUE(made) << made.error().full();
  ASSERT_TRUE(nft(ns.a(), kBlockDirect));
  const auto one_way = c.round_trip / 2;
  auto link = DelayedLink::create(ns.a(), "10.77.9.2", ns.r(), kFarRelay, c.first == First::far ? one_way : 0ms);
  ASSERT_TRUE(link) << link.error().full();
  auto relay = start_relay(ns.r(), 0);
  const auto port = relay->port();
  const std::string url = "http://" + std::string(kFarRelay) + ":" + std::to_string(port);
  const RelayOfTheEnvironment env(url);
  NetLogCapture logs({"talvex_relay_client"});

  const auto settings = scaled(1, url);
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  const auto ka = random_key(), kb = random_key();
  auto from = Clock::now();
  Node b(*rt_b, kb, {public_of(ka)}, settings);
  Node a(*rt_a, ka, {public_of(kb)}, settings);
  if (c.first == First::quick) {
    ASSERT_TRUE(a.events.wait_for(hello_from(b.id()), 20s));
    a.send(cmd::Send{b.id(), msg::Chat{1, 1, "before", false}});
    ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), 1), 10s));
    (*link)->set_delay(one_way);
    const int ups = count_matching(a.events, relay_up);
    relay.reset();
    relay = start_relay(ns.r(), port);
    from = Clock::now();
    // The old link's end, then the new one.
    ASSERT_TRUE(a.events.wait_count(relay_up, ups + 1, 120s)) << "the far relay was not reached again";
  } else {
    ASSERT_TRUE(a.events.wait_for(relay_up, 120s)) << "the far relay was never reached";
  }
  const auto reached = since(from);
  // The outage's one warning: after a quick connect, the link's end.
  if (c.first == First::far) {
    EXPECT_EQ(logs.count("[warning] relay " + url + ": did not answer within 0.9 s"), 1u) << "a far relay is not "
                                                                                             "logged as one that refused";
  }

  // As the controller does: what b has not shown goes again at each hello from b. Over 3 s of
  // round trip the sessions' handshakes may run out their time a few times first.
  const auto written = Clock::now();
  int hellos = count_matching(a.events, hello_from(b.id()));
  a.send(cmd::Send{b.id(), msg::Chat{2, 1, "through a far relay", false}});
  while (!b.events.wait_for(chat_from(a.id(), 2), 20ms) && since(written) < 300s) {
    if (const int now = count_matching(a.events, hello_from(b.id())); now > hellos) {
      hellos = now;
      a.send(cmd::Send{b.id(), msg::Chat{2, 1, "through a far relay", false}});
    }
  }
  const auto arrived = since(written);
  std::printf("%s: the relay reached %lld ms after %s; a message written then arrived %lld ms later\n", c.name,
              static_cast<long long>(reached.count()), c.first == First::far ? "the start" : "its restart",
              static_cast<long long>(arrived.count()));
  EXPECT_TRUE(b.events.wait_for(chat_from(a.id(), 2), 0ms)) << "the chat did not go through the far relay";
  EXPECT_EQ(logs.count("relay stopped answering"), 0u) << "a far relay's link was replaced while its answers came";
}

const Case kCases[] = {
    {"TwoSecondsAway", 2000ms, First::far},
    {"ThreeSecondsAway", 3000ms, First::far},
    {"TwoSecondsAwayAfterAQuickConnect", 2000ms, First::quick},
    {"ThreeSecondsAwayAfterAQuickConnect", 3000ms, First::quick},
};

class FarRelay : public ::testing::TestWithParam<Case> {};

TEST_P(FarRelay, IsReachedAndCarriesTheChat) { far_relay(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Namespaces, FarRelay, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::net

// This device's own network drops everything for ten minutes (a dead uplink, a captive portal),
// once with a message waiting for a friend and once with nothing waiting. After the first minute
// the relay sees at most 10 SYNs a minute from it, and the log holds at most 3 lines for the
// whole outage; once the network is back, the waiting message arrives within the relay client's
// backoff (at most a minute), or within 3 s when the device sees an address change or hears a
// packet. The friend reaches it only through the relay (their direct link is blocked).
//
// The program's timers are divided by kScale: ten minutes pass in one. The relay client's wait for
// a SYN's answer and its minute of SYNs are too, the kernel's SYN retries (a second apart) are
// not: each try sends one SYN here, where at full time a long one sends up to four. A schedule
// that tried again at once after each failure would send some fifty a scaled minute.
// The same cases at full time run under the `long` label (ctest -L long), not in the default run.
//
// Needs root and `ip netns`; skips with a message where the machine does not allow them.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "endpoint_fixture.hpp"
#include "relay_process.hpp"
#include "scaled_relay.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/testing/netns.hpp"
#include "talvex/testing/nft.hpp"

namespace talvex::net {
namespace {

using namespace test;
using talvex::testing::in_netns;
using talvex::testing::kBlockDirect;
using talvex::testing::kCutOff;
using talvex::testing::nft;
using talvex::testing::Namespaces;
using talvex::testing::sh;
using talvex::testing::sh_output;
using Clock = std::chrono::steady_clock;

// Counts the SYNs that leave for the relay, before the cut drops them.
std::string syn_counter(std::uint16_t relay_port) {
  return "table inet count {\n"
         "  counter syns {}\n"
         "  chain out { type filter hook output priority -10; ip daddr " +
         std::string(Namespaces::kRelayHost) + " tcp dport " + std::to_string(relay_port) +
         " tcp flags & (syn | ack) == syn counter name \"syns\"; }\n"
         "}";
}

std::uint64_t syns_sent(int fd) {
  auto out = in_netns(fd, [] { return sh_output("nft list counter inet count syns"); });
  if (!out) {
    ADD_FAILURE() << out.error().full();
    return 0;
  }
  std::smatch m;
  if (!std::regex_search(*out, m, std::regex("packets ([0-9]+)"))) ADD_FAILURE() << *out;
  return m.empty() ? 0 : std::stoull(m[1]);
}

// What comes with the network's return.
enum class Return { as_it_was, with_an_address_change, with_a_packet };

struct Outage {
  const char* name;
  bool message_waits;
  int minutes;  // of the program's time
  Return back;
};

void PrintTo(const Outage& o, std::ostream* os) { *os << o.name; }

// The lines at info and above that a logs; b's are about a.
std::vector<std::string> lines_of_a(NetLogCapture& logs, std::size_t from, const EndpointId& a) {
  const auto all = logs.lines();
  const auto a_hex = codec::hex_encode(a);
  std::vector<std::string> out;
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& line = all[i];
    const bool shown = line.find("] [info] ") != std::string::npos || line.find("] [warning] ") != std::string::npos ||
                       line.find("] [error] ") != std::string::npos;
    if (shown && line.find(a_hex) == std::string::npos) out.push_back(line);
  }
  return out;
}

void outage(const Outage& o, int scale) {
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create(true);
  ASSERT_TRUE(made) << made.error().full();
  ASSERT_TRUE(nft(ns.a(), kBlockDirect));
  auto relay = in_netns(ns.r(), [] {
    return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
  });
  const std::string url = "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay->port());
  const RelayOfTheEnvironment env(url);

  const auto minute = std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) / scale;
  const auto settings = scaled(scale, url);
  const auto& timers = *settings.endpoint.relay_timers_for_tests;
  NetLogCapture logs({"talvex_core::net", "talvex_relay_client"});
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  const auto ka = random_key(), kb = random_key();
  Node b(*rt_b, kb, {public_of(ka)}, settings);
  Node a(*rt_a, ka, {public_of(kb)}, settings);
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id()), 20s));
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id()), 20s));
  a.send(cmd::Send{b.id(), msg::Chat{1, 1, "before", false}});
  ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), 1), 10s));
  ASSERT_TRUE(nft(ns.a(), syn_counter(relay->port())));

  const std::size_t lines_before = logs.lines().size();
  ASSERT_TRUE(nft(ns.a(), kCutOff));
  const auto cut_at = Clock::now();
  if (o.message_waits) a.send(cmd::Send{b.id(), msg::Chat{2, 1, "waiting", false}});
  // The outage's length is the case itself, not a wait for something to happen.
  std::vector<std::uint64_t> per_minute;
  std::uint64_t counted = syns_sent(ns.a());
  for (int m = 1; m <= o.minutes; ++m) {
    std::this_thread::sleep_until(cut_at + m * minute);
    const auto now = syns_sent(ns.a());
    per_minute.push_back(now - counted);
    counted = now;
  }
  const auto outage_lines = lines_of_a(logs, lines_before, a.id());
  ASSERT_FALSE(b.events.wait_for(chat_from(a.id(), 2), 0ms)) << "no way to b during the outage";

  auto relay_ups = [&] {
    return count_matching(a.events, [](const NetEvent& e) {
      const auto* s = std::get_if<ev::NetStatus>(&e);
      return s && !s->address.relay_urls.empty();
    });
  };
  const int ups = relay_ups();
  int hellos = count_matching(a.events, hello_from(b.id()));
  ASSERT_TRUE(nft(ns.a(), "delete table inet cut"));
  const auto back = Clock::now();
  switch (o.back) {
    case Return::as_it_was: break;
    case Return::with_an_address_change:
      ASSERT_TRUE(in_netns(ns.a(), [] { return sh("ip addr add 10.77.1.3/24 dev tvar"); }));
      break;
    case Return::with_a_packet: {
      const auto port = a.slot()->get()->bound_addrs().front().port();
      in_netns(ns.r(), [port] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(0x0a4d0102);  // 10.77.1.2
        const char datagram[] = "anyone there?";
        const auto sent = ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
        return sent;
      });
      break;
    }
  }

  // The longest the way can take to come back on the backoff: a try that just missed the return
  // runs out, the longest wait, then a try that gets through.
  const auto on_the_backoff = timers.connect_timeout + timers.backoff_max + 1s;
  const auto limit = o.back == Return::as_it_was ? on_the_backoff : Clock::duration(3s);
  std::chrono::milliseconds arrived{};
  if (o.message_waits) {
    const auto give_up = back + 2 * on_the_backoff;
    // As the controller does: what b has not acknowledged goes again at its hello.
    while (!b.events.wait_for(chat_from(a.id(), 2), 20ms) && Clock::now() < give_up) {
      if (const int now = count_matching(a.events, hello_from(b.id())); now > hellos) {
        hellos = now;
        a.send(cmd::Send{b.id(), msg::Chat{2, 1, "waiting", false}});
      }
    }
    ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), 2), 0ms)) << "the waiting message never arrived";
  } else {
    ASSERT_TRUE(a.events.wait_count(
        [](const NetEvent& e) {
          const auto* s = std::get_if<ev::NetStatus>(&e);
          return s && !s->address.relay_urls.empty();
        },
        ups + 1, std::chrono::duration_cast<std::chrono::milliseconds>(2 * on_the_backoff)))
        << "the relay connection never came back";
  }
  arrived = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);

  std::string minutes;
  for (auto n : per_minute) minutes += " " + std::to_string(n);
  std::string shown;
  for (const auto& line : outage_lines) shown += line;
  std::printf("%s (time / %d): SYNs to the relay each minute:%s; %zu lines in the outage; %s %lld ms after the return\n",
              o.name, scale, minutes.c_str(), outage_lines.size(),
              o.message_waits ? "the message arrived" : "the relay was back", static_cast<long long>(arrived.count()));
  for (std::size_t m = 1; m < per_minute.size(); ++m) EXPECT_LE(per_minute[m], 10u) << "minute " << m + 1;
  EXPECT_LE(outage_lines.size(), 3u) << shown;
  EXPECT_LE(arrived, limit);
}

class OwnNetworkAway : public ::testing::TestWithParam<Outage> {};

TEST_P(OwnNetworkAway, CostsLittleWhileItLastsAndTheWayIsTakenUpWhenItIsBack) { outage(GetParam(), 10); }

const Outage kOutages[] = {
    {"TenMinutesWithAMessageWaiting", true, 10, Return::as_it_was},
    {"TenMinutesWithNothingWaiting", false, 10, Return::as_it_was},
    {"TwoMinutesAndAnAddressChangeAtTheReturn", true, 2, Return::with_an_address_change},
    {"TwoMinutesAndAPacketAtTheReturn", true, 2, Return::with_a_packet},
};

INSTANTIATE_TEST_SUITE_P(Namespaces, OwnNetworkAway, ::testing::ValuesIn(kOutages),
                         [](const auto& info) { return std::string(info.param.name); });

// The same at the program's own pace (ctest -L long).
class OwnNetworkAwayAtFullTime : public ::testing::TestWithParam<Outage> {};

TEST_P(OwnNetworkAwayAtFullTime, CostsLittleWhileItLastsAndTheWayIsTakenUpWhenItIsBack) { outage(GetParam(), 1); }

INSTANTIATE_TEST_SUITE_P(DISABLED_FullTime, OwnNetworkAwayAtFullTime, ::testing::ValuesIn(kOutages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::net

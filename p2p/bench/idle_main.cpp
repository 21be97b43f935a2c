// p2p_idle_bench: what idle connections cost. Two endpoints on hosts of their own in network
// namespaces, joined by a direct link, with a talvex-relay process on a third host; one
// connection, then 20, between them that carry nothing. Each side knows the other's direct
// addresses, as the program does from a friend's record: the dialling side dials them, the
// accepting side is given them (update_peer) and knocks on them while it runs on the relay.
// Over the window: context switches of this process (both endpoints' threads,
// /proc/self/task/*/status; the voluntary ones are its wake-ups), and UDP datagrams (direct) and
// TCP segments (the relay clients', to the relay) each host sent (its /proc/net/snmp). Each case
// beside the same with no second path (no relay), and with the direct path known but blocked
// (the connection on the relay, its direct path down); and that last after a chat: before the
// settle, each connection carried a message from a to b every 5 s for 20 s, the window then
// showing what the pause after a chat costs besides the idle connection's own; and with such a
// chat through the window, from its start or after an opening of quick messages as a session's.
//
//   p2p_idle_bench [window s] [settle s] [case] [conns]    exit 77: network namespaces are not available here
//
// settle: how long after the dials the window starts (5 s); case: only the cases whose name
// holds this text; conns: only this number of connections (1 and 20). An idle connection on the
// relay checks its direct path (the accepting side knocks) at 2, 6, 14, 30, 62 s and so on,
// each wait twice the last, up to 10 minutes: a window of 40 minutes from a settle of 70 s shows
// an hour's worth of that schedule, a few rounds.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "../tests/loopback.hpp"
#include "../tests/relay_paths.hpp"
#include "relay_process.hpp"
#include "talvex/testing/netns.hpp"

using namespace talvex;
using namespace talvex::p2p;
using namespace talvex::p2p::testing;
using talvex::testing::in_netns;
using talvex::testing::Namespaces;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

struct Switches {
  std::uint64_t all = 0, voluntary = 0;
};

Switches context_switches() {
  Switches total;
  DIR* d = opendir("/proc/self/task");
  if (!d) return total;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    for (std::string line; std::getline(in, line);) {
      const bool voluntary = line.rfind("voluntary_ctxt_switches:", 0) == 0;
      if (voluntary || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        const std::uint64_t n = std::stoull(line.substr(line.find(':') + 1));
        total.all += n;
        if (voluntary) total.voluntary += n;
      }
    }
  }
  closedir(d);
  return total;
}

// A counter of /proc/net/snmp ("Udp", "OutDatagrams") in the namespace at fd.
std::uint64_t snmp(int fd, const std::string& proto, const std::string& field) {
  return in_netns(fd, [&]() -> std::uint64_t {
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
      if (names.rfind(proto + ":", 0) != 0) continue;
      std::istringstream n(names), v(values);
      std::string name, value;
      while (n >> name && v >> value) {
        if (name == field) return std::stoull(value);
      }
    }
    return 0;
  });
}

asio::awaitable<Result<Endpoint>> bind_here(EndpointOptions o) {
  co_return Endpoint::bind(co_await asio::this_coro::executor, std::move(o));
}

struct Case {
  const char* name;
  bool relay;           // both endpoints have the relay: a second path in view
  bool direct_blocked;  // the direct link is down: the connections run on the relay
  bool chat_first = false;   // five messages 5 s apart on each connection before the settle
  bool chat_during = false;  // a message every 5 s on each connection through the window
  // Before that chat, a session's opening: three messages 100 and 200 ms apart, the window's
  // first message a second after them.
  bool opened = false;
};

// One message from `from` to `to` on a stream of its own.
asio::awaitable<Result<void>> one_message(Connection from, Connection to) {
  auto st = co_await from.open_bi();
  if (!st) co_return fail(st.error());
  const std::vector<std::uint8_t> m(64, 'm');
  if (auto w = co_await st->send.write_all(m); !w) co_return fail(w.error());
  co_await st->send.finish();
  auto in = co_await to.accept_bi();
  if (!in) co_return fail(in.error());
  auto got = co_await in->recv.read_to_end(1 << 16);
  if (!got) co_return fail(got.error());
  co_return Result<void>{};
}

// Per second over the window; a: the dialling side, b: the accepting side.
struct Figures {
  double switches = 0, wakeups = 0, udp_a = 0, udp_b = 0, tcp_a = 0, tcp_b = 0;
  double udp() const { return udp_a + udp_b; }
  double tcp() const { return tcp_a + tcp_b; }
};

// What each host sent so far: UDP datagrams, TCP segments.
struct Sent {
  std::uint64_t udp_a, udp_b, tcp_a, tcp_b;
  static Sent now(Namespaces& ns) {
    return {snmp(ns.a(), "Udp", "OutDatagrams"), snmp(ns.b(), "Udp", "OutDatagrams"), snmp(ns.a(), "Tcp", "OutSegs"),
            snmp(ns.b(), "Tcp", "OutSegs")};
  }
};

Figures measure(const Case& c, int count, seconds window, seconds settle) {
  Namespaces ns;
  if (auto made = ns.create(true); !made) throw std::runtime_error(made.error().full());
  auto relay = in_netns(ns.r(), [] {
    return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
  });
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  EndpointOptions o;
  o.alpns = {"talvex/1"};
  o.bind_addrs = {{asio::ip::address_v4::any(), 0}};
  if (c.relay) o.relay_url = "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay->port());
  auto a = rt_a->run(bind_here(o));
  auto b = rt_b->run(bind_here(o));
  if (!a || !b) throw std::runtime_error("bind failed");
  if (c.relay && (!rt_a->run(relay_listed(*a), seconds(10)) || !rt_b->run(relay_listed(*b), seconds(10)))) {
    throw std::runtime_error("relay not listed");
  }
  if (c.direct_blocked && !ns.set_direct_link(false)) throw std::runtime_error("cannot cut the direct link");
  // b's address on the direct link alone: its address towards r leads nowhere (r does not
  // forward), and a dial would try it first.
  EndpointAddr to = b->addr();
  std::erase_if(to.direct_addrs, [](const auto& d) { return d.address() != asio::ip::make_address("10.77.3.2"); });
  // b knows a's addresses before a dials, as from a's record: accepted, it knocks on them.
  b->update_peer(a->addr());
  std::vector<Pair> pairs;
  for (int i = 0; i < count; ++i) {
    auto accepted = spawn(rt_b->executor(), accept_one(*b));
    auto conn = rt_a->run(a->connect(to, "talvex/1"));
    if (!conn) throw std::runtime_error("connect: " + conn.error().full());
    auto s = rt_b->run(accepted.get());
    if (!s) throw std::runtime_error("accept: " + s.error().full());
    pairs.push_back({*conn, *s});
  }
  for (int i = 0; c.chat_first && i < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(seconds(5));
    for (auto& p : pairs) {
      if (!rt_a->run(one_message(p.client, p.server))) throw std::runtime_error("a message did not arrive");
    }
  }
  // What follows a dial (the first checks of the other path) settles first.
  std::this_thread::sleep_for(settle);
  for (const auto gap : c.opened ? std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(1000)}
                                 : std::vector<milliseconds>{}) {
    for (auto& p : pairs) {
      if (!rt_a->run(one_message(p.client, p.server))) throw std::runtime_error("a message did not arrive");
    }
    std::this_thread::sleep_for(gap);
  }
  const auto sent0 = Sent::now(ns);
  const auto cs0 = context_switches();
  const auto t0 = std::chrono::steady_clock::now();
  if (c.chat_during) {
    for (auto next = t0; next < t0 + window; next += seconds(5)) {
      std::this_thread::sleep_until(next);
      for (auto& p : pairs) {
        if (!rt_a->run(one_message(p.client, p.server))) throw std::runtime_error("a message did not arrive");
      }
    }
    std::this_thread::sleep_until(t0 + window);
  } else {
    std::this_thread::sleep_for(window);
  }
  const auto cs1 = context_switches();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto sent1 = Sent::now(ns);
  for (auto& p : pairs) {
    if (!rt_a->run(p.client.open_bi())) throw std::runtime_error("a connection closed while idle");
  }
  // The sampling thread's own switches (its sleep, the namespace threads) are left in: a few.
  auto rate = [secs](std::uint64_t from, std::uint64_t to) { return static_cast<double>(to - from) / secs; };
  return {rate(cs0.all, cs1.all),         rate(cs0.voluntary, cs1.voluntary), rate(sent0.udp_a, sent1.udp_a),
          rate(sent0.udp_b, sent1.udp_b), rate(sent0.tcp_a, sent1.tcp_a),     rate(sent0.tcp_b, sent1.tcp_b)};
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::err);
  const seconds window(argc > 1 ? std::stoi(argv[1]) : 30);
  const seconds settle(argc > 2 ? std::stoi(argv[2]) : 5);
  const std::string only = argc > 3 ? argv[3] : "";
  const int only_count = argc > 4 ? std::stoi(argv[4]) : 0;
  if (auto why = Namespaces::unavailable()) {
    std::fprintf(stderr, "network namespaces not available: %s\n", why->c_str());
    return 77;
  }
  const Case cases[] = {
      {"direct, no second path (no relay)", false, false},
      {"direct, relay known beside it", true, false},
      {"on the relay, direct addresses known but blocked", true, true},
      {"on the relay, blocked direct, after a chat", true, true, true},
      {"on the relay, blocked direct, a message every 5 s", true, true, false, true},
      {"on the relay, blocked direct, opened, a message every 5 s", true, true, false, true, true},
  };
  std::printf("idle connections between two hosts, over %lld s from %lld s after the dials (keep-alive 15 s);\n"
              "per second, both sides:\n",
              static_cast<long long>(window.count()), static_cast<long long>(settle.count()));
  std::printf("  %-50s %5s %10s %10s %9s %9s %12s | per hour per connection: %8s %8s %8s %8s\n", "case", "conns",
              "ctx switch", "wake-ups", "UDP sent", "TCP segs", "UDP/conn/15s", "a UDP", "a TCP", "b UDP", "b TCP");
  for (int count : {1, 20}) {
    if (only_count != 0 && count != only_count) continue;
    for (const auto& c : cases) {
      if (std::string(c.name).find(only) == std::string::npos) continue;
      try {
        const auto f = measure(c, count, window, settle);
        const double hour = 3600.0 / count;
        std::printf("  %-50s %5d %10.2f %10.2f %9.2f %9.2f %12.2f | %25s %8.0f %8.0f %8.0f %8.0f\n", c.name, count,
                    f.switches, f.wakeups, f.udp(), f.tcp(), f.udp() * 15 / count, "", f.udp_a * hour,
                    f.tcp_a * hour, f.udp_b * hour, f.tcp_b * hour);
      } catch (const std::exception& e) {
        std::printf("  %-50s %5d not measured: %s\n", c.name, count, e.what());
      }
      std::fflush(stdout);
    }
  }
  std::printf("target: about one packet per 15 s per connection and side (2 per 15 s for a pair): "
              "UDP/conn/15s near 2 or less\n"
              "per hour per connection: what each side sent over the window, direct (UDP) and to the relay (TCP), "
              "divided among the connections; a: the dialling side, b: the accepting one\n");
  return 0;
}

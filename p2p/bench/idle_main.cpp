// p2p_idle_bench: what idle connections cost. Two endpoints on hosts of their own in network
// namespaces, joined by a direct link, with a talvex-relay process on a third host; one
// connection, then 20, between them that carry nothing. Over a window of two keep-alive periods:
// context switches of this process (both endpoints' threads, /proc/self/task/*/status), and UDP
// datagrams and TCP segments (the relay clients') both hosts sent (their /proc/net/snmp). Each
// case beside the same with no second path (no relay), and with the direct path known but
// blocked (the connection on the relay, its direct path down).
//
//   p2p_idle_bench [window s] [settle s] [case]     exit 77: network namespaces are not available here
//
// settle: how long after the dials the window starts (5 s); case: only the cases whose name
// holds this text. A connection on the relay checks its direct path at 2, 6, 14, 30, 62 s and
// then once a minute: a settle of 130 s and a window of 60 s show that last state.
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

std::uint64_t context_switches() {
  std::uint64_t total = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stoull(line.substr(line.find(':') + 1));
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
};

struct Figures {
  double switches = 0, udp = 0, tcp = 0;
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
  std::vector<Pair> pairs;
  for (int i = 0; i < count; ++i) {
    auto accepted = spawn(rt_b->executor(), accept_one(*b));
    auto conn = rt_a->run(a->connect(to, "talvex/1"));
    if (!conn) throw std::runtime_error("connect: " + conn.error().full());
    auto s = rt_b->run(accepted.get());
    if (!s) throw std::runtime_error("accept: " + s.error().full());
    pairs.push_back({*conn, *s});
  }
  // What follows a dial (the first checks of the other path) settles first.
  std::this_thread::sleep_for(settle);
  const auto udp0 = snmp(ns.a(), "Udp", "OutDatagrams") + snmp(ns.b(), "Udp", "OutDatagrams");
  const auto tcp0 = snmp(ns.a(), "Tcp", "OutSegs") + snmp(ns.b(), "Tcp", "OutSegs");
  const auto cs0 = context_switches();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const auto cs1 = context_switches();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto udp1 = snmp(ns.a(), "Udp", "OutDatagrams") + snmp(ns.b(), "Udp", "OutDatagrams");
  const auto tcp1 = snmp(ns.a(), "Tcp", "OutSegs") + snmp(ns.b(), "Tcp", "OutSegs");
  for (auto& p : pairs) {
    if (!rt_a->run(p.client.open_bi())) throw std::runtime_error("a connection closed while idle");
  }
  // The sampling thread's own switches (its sleep, the namespace threads) are left in: a few.
  return {static_cast<double>(cs1 - cs0) / secs, static_cast<double>(udp1 - udp0) / secs,
          static_cast<double>(tcp1 - tcp0) / secs};
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::err);
  const seconds window(argc > 1 ? std::stoi(argv[1]) : 30);
  const seconds settle(argc > 2 ? std::stoi(argv[2]) : 5);
  const std::string only = argc > 3 ? argv[3] : "";
  if (auto why = Namespaces::unavailable()) {
    std::fprintf(stderr, "network namespaces not available: %s\n", why->c_str());
    return 77;
  }
  const Case cases[] = {
      {"direct, no second path (no relay)", false, false},
      {"direct, relay known beside it", true, false},
      {"on the relay, direct addresses known but blocked", true, true},
  };
  std::printf("idle connections between two hosts, over %lld s from %lld s after the dials (keep-alive 15 s);\n"
              "per second, both sides:\n",
              static_cast<long long>(window.count()), static_cast<long long>(settle.count()));
  std::printf("  %-50s %5s %12s %12s %12s %14s\n", "case", "conns", "ctx switch", "UDP sent", "TCP segs",
              "UDP/conn/15s");
  for (int count : {1, 20}) {
    for (const auto& c : cases) {
      if (std::string(c.name).find(only) == std::string::npos) continue;
      try {
        const auto f = measure(c, count, window, settle);
        std::printf("  %-50s %5d %12.2f %12.2f %12.2f %14.2f\n", c.name, count, f.switches, f.udp, f.tcp,
                    f.udp * 15 / count);
      } catch (const std::exception& e) {
        std::printf("  %-50s %5d not measured: %s\n", c.name, count, e.what());
      }
      std::fflush(stdout);
    }
  }
  std::printf("target: about one packet per 15 s per connection and side (2 per 15 s for a pair): "
              "UDP/conn/15s near 2 or less\n");
  return 0;
}

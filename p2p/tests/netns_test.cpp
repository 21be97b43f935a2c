// Two endpoints in network namespaces of their own that reach nothing but a third namespace,
// where a real talvex-relay process runs: UDP between them is dropped (the middle namespace does
// not forward), TCP to the relay passes. They still talk through the relay, and once the middle
// forwards, the connection moves to the direct path.
//
// Needs root and `ip netns`; skips with a message where the machine does not allow them.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "loopback.hpp"
#include "relay_paths.hpp"
#include "relay_process.hpp"
#include "talvex/try.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using std::chrono::milliseconds;

// Runs a shell command; its output on failure.
Result<void> sh(const std::string& cmd) {
  std::FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return fail("cannot run: " + cmd);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (pclose(p) != 0) return fail(cmd + ": " + out);
  return {};
}

// Runs fn on a thread of its own inside the namespace open at fd. What that thread creates
// (sockets, threads, child processes) stays in the namespace.
template <class F>
auto in_netns(int fd, F fn) -> decltype(fn()) {
  std::optional<decltype(fn())> out;
  std::exception_ptr error;
  std::thread t([&] {
    try {
      if (setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("setns failed");
      out.emplace(fn());
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Namespaces a and b, each joined by a veth pair to r and routed through it:
//   a 10.77.1.2 --- 10.77.1.1 r 10.77.2.1 --- 10.77.2.2 b
// The names exist only while they are set up: then only the open descriptors (and what runs
// inside) keep the namespaces alive, so they go with the test process however it ends.
class Namespaces {
 public:
  static constexpr const char* kRelayHost = "10.77.1.1";

  // An error means the machine does not allow this.
  Result<void> create() {
    if (geteuid() != 0) return fail("network namespaces need root");
    const std::string tag = "tvx-p2p-" + std::to_string(getpid()) + "-";
    for (const char* n : {"a", "b", "r"}) {
      std::string name = tag + n;
      TALVEX_CHECK(sh("ip netns add " + name));
      names_.push_back(name);
    }
    const auto &a = names_[0], &b = names_[1], &r = names_[2];
    const std::vector<std::string> steps = {
        "ip -n " + a + " link add name tvar type veth peer name tvra netns " + r,
        "ip -n " + b + " link add name tvbr type veth peer name tvrb netns " + r,
        "ip -n " + a + " addr add 10.77.1.2/24 dev tvar",
        "ip -n " + r + " addr add 10.77.1.1/24 dev tvra",
        "ip -n " + b + " addr add 10.77.2.2/24 dev tvbr",
        "ip -n " + r + " addr add 10.77.2.1/24 dev tvrb",
        "ip -n " + a + " link set tvar up",
        "ip -n " + r + " link set tvra up",
        "ip -n " + b + " link set tvbr up",
        "ip -n " + r + " link set tvrb up",
        "ip -n " + a + " route add default via 10.77.1.1",
        "ip -n " + b + " route add default via 10.77.2.1",
    };
    for (const auto& s : steps) {
      TALVEX_CHECK(sh(s));
    }
    for (const auto& n : names_) {
      int fd = open(("/run/netns/" + n).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return fail("cannot open namespace " + n);
      fds_.push_back(fd);
    }
    forget_names();
    return set_forwarding(false);
  }
  ~Namespaces() {
    forget_names();
    for (int fd : fds_) close(fd);
  }

  int a() const { return fds_[0]; }
  int b() const { return fds_[1]; }
  int r() const { return fds_[2]; }

  // Whether r forwards between a and b.
  Result<void> set_forwarding(bool on) {
    return in_netns(r(), [on]() -> Result<void> {
      std::ofstream f("/proc/sys/net/ipv4/ip_forward");
      f << (on ? "1" : "0");
      f.close();
      if (!f) return fail("cannot set forwarding");
      return {};
    });
  }

 private:
  void forget_names() {
    for (const auto& n : names_) (void)sh("ip netns del " + n);
    names_.clear();
  }
  std::vector<std::string> names_;
  std::vector<int> fds_;
};

awaitable<Result<Endpoint>> bind_here(EndpointOptions o) {
  co_return Endpoint::bind(co_await asio::this_coro::executor, std::move(o));
}

awaitable<Result<std::string>> echo(Connection client, Connection server, std::string text) {
  auto ask = co_await client.open_bi();
  if (!ask) co_return fail(ask.error());
  if (auto w = co_await ask->send.write_all(bytes(text)); !w) co_return fail(w.error());
  co_await ask->send.finish();
  auto in = co_await server.accept_bi();
  if (!in) co_return fail(in.error());
  auto got = co_await in->recv.read_to_end(1 << 20);
  if (!got) co_return fail(got.error());
  co_await in->send.write_all(*got);
  co_await in->send.finish();
  auto back = co_await ask->recv.read_to_end(1 << 20);
  if (!back) co_return fail(back.error());
  co_return std::string(back->begin(), back->end());
}

TEST(Namespaces, EndpointsWithoutUdpToEachOtherTalkThroughTheRelay) {
  Namespaces ns;
  if (auto made = ns.create(); !made) GTEST_SKIP() << "network namespaces not available: " << made.error().full();

  auto relay = in_netns(ns.r(), [] {
    return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
  });
  const std::string url = "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay->port());
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });

  auto options = [&url] {
    EndpointOptions o;
    o.alpns = {"talvex/1"};
    o.bind_addrs = {{asio::ip::address_v4::any(), 0}};
    o.relay_url = url;
    o.transport.handshake_timeout = milliseconds(1000);
    o.transport.direct_probe_interval = milliseconds(200);
    return o;
  };
  auto a = rt_a->run(bind_here(options()));
  auto b = rt_b->run(bind_here(options()));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(rt_a->run(relay_listed(*a), std::chrono::seconds(10))) << relay->output();
  ASSERT_TRUE(rt_b->run(relay_listed(*b), std::chrono::seconds(10))) << relay->output();
  const EndpointAddr to = b->addr();
  ASSERT_EQ(to.direct_addrs.size(), 1u);
  EXPECT_EQ(to.direct_addrs.begin()->address(), asio::ip::make_address("10.77.2.2"));

  // The direct address alone does not answer.
  EndpointAddr direct_only = to;
  direct_only.relay_urls.clear();
  auto refused = rt_a->run(a->connect(direct_only, "talvex/1"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("timed out"), std::string::npos) << refused.error().full();

  // With both, the relay carries the connection, and keeps it while the direct path is shut.
  auto accepted = spawn(rt_b->executor(), accept_one(*b));
  auto c = rt_a->run(a->connect(to, "talvex/1"));
  ASSERT_TRUE(c) << c.error().full();
  auto s = rt_b->run(accepted.get());
  ASSERT_TRUE(s) << s.error().full();
  EXPECT_TRUE(is_synthetic(c->remote_address()));
  EXPECT_TRUE(is_synthetic(s->remote_address()));
  auto said = rt_a->run(echo(*c, *s, "across namespaces"));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, "across namespaces");
  rt_a->run(sleep_for(milliseconds(500)));
  EXPECT_TRUE(is_synthetic(c->remote_address()));

  // Once the middle forwards, the connection moves to the direct path and goes on there.
  ASSERT_TRUE(ns.set_forwarding(true));
  ASSERT_TRUE(rt_a->run(both_direct(*c, *s, milliseconds(5000))));
  EXPECT_EQ(c->remote_address(), *to.direct_addrs.begin());
  EXPECT_EQ(s->remote_address().address(), asio::ip::make_address("10.77.1.2"));
  said = rt_a->run(echo(*c, *s, "now direct"));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, "now direct");
}

}  // namespace
}  // namespace talvex::p2p

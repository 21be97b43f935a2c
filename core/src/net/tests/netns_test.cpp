// Endpoint tasks on hosts of their own in network namespaces, bound to all addresses as the
// program binds, routed to each other through a third host.
//
// Needs root and `ip netns`; skips with a message where the machine does not allow them.
#include <asio/use_future.hpp>

#include "endpoint_fixture.hpp"
#include "talvex/testing/netns.hpp"

namespace talvex::net {
namespace {

using namespace test;
using talvex::testing::in_netns;
using talvex::testing::Namespaces;
using talvex::testing::sh;

auto chat_from(const EndpointId& from, std::uint64_t id) {
  return [from, id](const NetEvent& e) {
    auto* in = std::get_if<ev::Incoming>(&e);
    if (!in || in->from != from) return false;
    auto* chat = std::get_if<msg::Chat>(&in->msg);
    return chat && chat->msg_id == id;
  };
}

auto hello_from(const EndpointId& id) {
  return [id](const NetEvent& e) {
    auto* h = std::get_if<ev::PeerHello>(&e);
    return h && h->id == id;
  };
}

p2p::EndpointAddr at(const EndpointId& id, const char* ip, Node& node) {
  p2p::EndpointAddr addr;
  addr.id = id;
  addr.direct_addrs.insert({asio::ip::make_address(ip), node.addr().direct_addrs.begin()->port()});
  return addr;
}

// A dialled B, so B's session runs to the address A dialled. B's address changes mid-chat (the old
// one flushed, a new one given): A cannot know, and a QUIC server cannot move its own address, so
// B dials A from its new address and the chat goes on there. A sends on every session B opens what
// B has not acknowledged, as the controller does; B gets every message.
TEST(Namespaces, TheAcceptingSideDialsAgainWhenItsAddressGoes) {
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create();
  ASSERT_TRUE(made) << made.error().full();
  ASSERT_TRUE(ns.set_forwarding(true));
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  auto settings = fast_settings();
  settings.endpoint.bind_addrs = {{asio::ip::address_v4::any(), 0}};
  const auto ka = random_key(), kb = random_key();
  Node a(*rt_a, ka, {public_of(kb)}, settings);
  Node b(*rt_b, kb, {public_of(ka)}, settings);
  a.send(cmd::SetPeerAddr{b.id(), at(b.id(), "10.77.2.2", b)});
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id()), 10s));
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id()), 10s));
  // Known to B only now, so the session B holds is the one it accepted.
  b.send(cmd::SetPeerAddr{a.id(), at(a.id(), "10.77.1.2", a)});

  // B acknowledges by its events; A's "outbox" is every chat not yet seen at B.
  std::uint64_t next = 1;
  auto send_unseen = [&](std::uint64_t upto) {
    for (std::uint64_t id = 1; id < upto; ++id) {
      if (!b.events.wait_for(chat_from(a.id(), id), 0ms)) a.send(cmd::Send{b.id(), msg::Chat{id, 1, "m", false}});
    }
  };
  for (; next <= 20; ++next) {
    a.send(cmd::Send{b.id(), msg::Chat{next, 1, "m", false}});
    ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), next), 5s)) << next;
  }
  const auto before = a.events.snapshot();
  const int hellos = static_cast<int>(std::count_if(before.begin(), before.end(), hello_from(b.id())));
  ASSERT_TRUE(in_netns(ns.b(), [] {
    return sh("ip addr flush dev tvbr && ip addr add 10.77.2.3/24 dev tvbr && ip route add default via 10.77.2.1");
  }));
  const auto moved = std::chrono::steady_clock::now();
  // Written while B's old address is gone: they wait for B's new session.
  for (; next <= 30; ++next) a.send(cmd::Send{b.id(), msg::Chat{next, 1, "m", false}});
  // The kernel's notice of the flush, a dial, a handshake: far below A's 45 s idle timeout, which is
  // all that would end the old session without B's dial.
  ASSERT_TRUE(a.events.wait_count(hello_from(b.id()), hellos + 1, 20s)) << "B dials A from its new address";
  const auto back = std::chrono::steady_clock::now();
  send_unseen(next);
  for (std::uint64_t id = 1; id < next; ++id) ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), id), 10s)) << id;
  a.send(cmd::Send{b.id(), msg::Chat{next, 1, "after", false}});
  EXPECT_TRUE(b.events.wait_for(chat_from(a.id(), next), 5s));
  std::printf("B's new session reached A %lld ms after its address changed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back - moved).count()));
}

}  // namespace
}  // namespace talvex::net

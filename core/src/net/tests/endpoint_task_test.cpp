#include "endpoint_fixture.hpp"

#include "talvex/codec/frame.hpp"
#include "talvex/codec/hex.hpp"

#include <asio/use_future.hpp>
#include <future>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvex::net {
namespace {

using namespace test;

auto incoming_chat(const EndpointId& from, const std::string& body) {
  return [from, body](const NetEvent& e) {
    auto* in = std::get_if<ev::Incoming>(&e);
    if (!in || in->from != from) return false;
    auto* chat = std::get_if<msg::Chat>(&in->msg);
    return chat && chat->body == body;
  };
}

TEST(EndpointTaskTest, FriendsGreetAndChat) {
  Runtime rt;
  auto ka = random_key(), kb = random_key();
  Node a(rt, ka, {public_of(kb)});
  Node b(rt, kb, {public_of(ka)});
  ASSERT_TRUE(holds<ev::EndpointReady>(a.events.wait_for(holds<ev::EndpointReady>).value()));
  EXPECT_TRUE(holds<ev::EndpointReady>(a.events.snapshot().front())) << "EndpointReady comes first";
  auto status = a.events.wait_for(holds<ev::NetStatus>);
  ASSERT_TRUE(status) << "the address watcher reports the current address at once";
  EXPECT_EQ(std::get<ev::NetStatus>(*status).address.id, a.id());
  a.send(cmd::SetPeerAddr{b.id(), b.addr()});
  b.send(cmd::SetPeerAddr{a.id(), a.addr()});

  ASSERT_TRUE(a.events.wait_for(hello_from(b.id())));
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id())));
  auto version = a.events.wait_for([&](const NetEvent& e) { return holds<ev::PeerVersion>(e); });
  ASSERT_TRUE(version);
  EXPECT_EQ(std::get<ev::PeerVersion>(*version).version, "0.2.13");

  a.send(cmd::Send{b.id(), msg::Chat{300, 1, "hi", false}});
  ASSERT_TRUE(b.events.wait_for(incoming_chat(a.id(), "hi")));
  b.send(cmd::Send{a.id(), msg::Ack{300}});
  ASSERT_TRUE(a.events.wait_for([&](const NetEvent& e) {
    auto* in = std::get_if<ev::Incoming>(&e);
    return in && std::holds_alternative<msg::Ack>(in->msg) && std::get<msg::Ack>(in->msg).msg_id == 300;
  }));
}

// Until the controller answers a session's PeerHello, having sent again what it still
// queues, what is sent to the peer waits, and goes after that resend, once per message.
TEST(EndpointTaskTest, ANewSessionPassesNothingOnBeforeTheResend) {
  Runtime rt;
  auto ka = random_key(), kb = random_key();
  Node a(rt, ka, {public_of(kb)});
  a.answer_hellos(false);
  Node b(rt, kb, {public_of(ka)});
  b.send(cmd::SetPeerAddr{a.id(), a.addr()});
  auto hello = a.events.wait_for(hello_from(b.id()));
  ASSERT_TRUE(hello);
  const std::uint64_t session = std::get<ev::PeerHello>(*hello).session;

  auto chat = [](std::uint64_t id, const char* body) { return msg::Chat{id, static_cast<std::int64_t>(id), body, false}; };
  a.send(cmd::Send{b.id(), chat(2, "newer")});            // written before the hello was handled
  a.send(cmd::ResendDone{b.id(), session + 1000});         // another session's answer
  a.send(cmd::Send{b.id(), chat(1, "older")});            // the resend, oldest first
  a.send(cmd::Send{b.id(), chat(2, "newer")});
  a.send(cmd::ResendDone{b.id(), session});
  a.send(cmd::Send{b.id(), chat(3, "newest")});
  ASSERT_TRUE(b.events.wait_for(incoming_chat(a.id(), "newest")));
  std::vector<std::string> arrived;
  for (const auto& e : b.events.snapshot()) {
    const auto* in = std::get_if<ev::Incoming>(&e);
    if (const auto* c = in ? std::get_if<msg::Chat>(&in->msg) : nullptr) arrived.push_back(c->body);
  }
  EXPECT_EQ(arrived, (std::vector<std::string>{"older", "newer", "newest"}));
}

TEST(EndpointTaskTest, StrangerBecomesRequestUntilAccepted) {
  Runtime rt;
  auto ka = random_key(), kb = random_key();
  Node a(rt, ka, {});
  Node b(rt, kb, {});  // b does not know a
  a.send(cmd::SetPeerAddr{b.id(), b.addr()});
  a.send(cmd::AddFriend{b.id()});

  auto request = b.events.wait_for(holds<ev::ContactRequest>);
  ASSERT_TRUE(request);
  EXPECT_EQ(std::get<ev::ContactRequest>(*request).id, a.id());
  EXPECT_EQ(std::get<ev::ContactRequest>(*request).claimed_name, "node");
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id())));

  a.send(cmd::Send{b.id(), msg::Chat{1, 1, "before", false}});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count_matching(b.events, incoming_chat(a.id(), "before")), 0) << "a stranger delivers no chat";
  EXPECT_EQ(count_matching(b.events, hello_from(a.id())), 0);

  const int a_hellos = count_matching(a.events, hello_from(b.id()));
  b.send(cmd::AcceptFriend{a.id()});
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id())));
  // Accepting greets the other side again, so it knows to send what it queued.
  ASSERT_TRUE(a.events.wait_count(hello_from(b.id()), a_hellos + 1));
  a.send(cmd::Send{b.id(), msg::Chat{2, 1, "after", false}});
  ASSERT_TRUE(b.events.wait_for(incoming_chat(a.id(), "after")));
  EXPECT_EQ(count_matching(b.events, hello_from(a.id())), 1) << "PeerHello with empty name is sent once";
}

// A friend who sends faster than the controller takes: what waits between the network and
// the controller stays bounded, and every message arrives, in order.
TEST(EndpointTaskTest, AFriendsFloodWaitsAtTheSenderAndArrivesWhole) {
  Runtime rt;
  auto ka = random_key(), kb = random_key();
  Node a(rt, ka, {public_of(kb)});
  Node b(rt, kb, {public_of(ka)});
  a.send(cmd::SetPeerAddr{b.id(), b.addr()});
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id())));
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id())));
  b.hold_events(true);
  constexpr int kCount = static_cast<int>(kQueueRoom) + 2000;
  for (int i = 1; i <= kCount; ++i) a.send(cmd::Send{b.id(), msg::Chat{static_cast<std::uint64_t>(i), 1, "flood", false}});
  std::this_thread::sleep_for(1500ms);
  b.hold_events(false);
  auto is_flood = [](const NetEvent& e) {
    auto* in = std::get_if<ev::Incoming>(&e);
    return in && std::holds_alternative<msg::Chat>(in->msg);
  };
  ASSERT_TRUE(b.events.wait_count(is_flood, kCount, 30s));
  EXPECT_LE(b.most_waiting(), kQueueRoom + 1);
  std::vector<std::uint64_t> ids, expected;
  for (const auto& e : b.events.snapshot()) {
    if (is_flood(e)) ids.push_back(std::get<msg::Chat>(std::get<ev::Incoming>(e).msg).msg_id);
  }
  for (int i = 1; i <= kCount; ++i) expected.push_back(static_cast<std::uint64_t>(i));
  EXPECT_TRUE(ids == expected) << "lost, repeated or out of order";
}

// A stranger that repeats its Hello as fast as it can causes one request a second at most.
TEST(EndpointTaskTest, AStrangersHelloFloodAsksAtMostOnceASecond) {
  Runtime rt;
  auto ka = random_key(), kb = random_key();
  Node a(rt, ka, {});
  Node b(rt, kb, {});
  a.send(cmd::SetPeerAddr{b.id(), b.addr()});
  a.send(cmd::AddFriend{b.id()});
  ASSERT_TRUE(b.events.wait_for(holds<ev::ContactRequest>));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id())));
  for (int i = 0; i < 3000; ++i) a.send(cmd::SetName{"flood " + std::to_string(i)});
  std::this_thread::sleep_for(300ms);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - first);
  const int requests = count_matching(b.events, holds<ev::ContactRequest>);
  EXPECT_GE(requests, 1);
  EXPECT_LE(requests, 1 + static_cast<int>(seconds.count()) + 1) << "over " << seconds.count() << " s";
  std::this_thread::sleep_for(1100ms);
  a.send(cmd::SetName{"later"});
  EXPECT_TRUE(b.events.wait_count(holds<ev::ContactRequest>, requests + 1)) << "a second later it asks again";
}

TEST(EndpointTaskTest, OwnIdIsNeverAFriend) {
  Runtime rt;
  auto ka = random_key();
  Node a(rt, ka, {public_of(ka)});
  a.addr();
  a.send(cmd::AddFriend{a.id()});
  std::this_thread::sleep_for(200ms);
  for (const auto& e : a.events.snapshot()) {
    EXPECT_FALSE(holds<ev::PeerHello>(e) || holds<ev::ContactRequest>(e));
  }
}

TEST(EndpointTaskTest, ClosingTheQueueEndsTheTaskAndEmptiesTheSlot) {
  Runtime rt;
  Node a(rt, random_key(), {});
  a.addr();
  EXPECT_TRUE(a.slot()->get().has_value());
  a.stop();
  ASSERT_TRUE(a.wait_stopped());
  EXPECT_FALSE(a.slot()->get().has_value());
}

// Two runs with one identity (a sign-out, then an unlock) follow each other: the second binds
// only once the first has closed its endpoint, which is then off the slot for good.
TEST(EndpointTaskTest, TheNextRunBindsOnceTheRunBeforeHasClosed) {
  Runtime rt;
  auto slot = std::make_shared<EndpointSlot>();
  const auto key = random_key();
  Node first(rt, key, {}, 0, std::nullopt, slot);
  first.addr();
  const auto first_endpoint = slot->get();
  ASSERT_TRUE(first_endpoint.has_value());
  Node second(rt, key, {}, 0, std::nullopt, slot);
  EXPECT_FALSE(second.events.wait_for(holds<ev::EndpointReady>, 300ms));
  first.stop();
  ASSERT_TRUE(second.events.wait_for(holds<ev::EndpointReady>));
  EXPECT_TRUE(first_endpoint->is_closed());
  const auto now = slot->get();
  ASSERT_TRUE(now.has_value());
  EXPECT_FALSE(now->is_closed());
}

// A sign-out ends the runs begun so far: one that binds after it (here, once the run before has
// closed) publishes nothing, so the slot holds no endpoint of the ended session.
TEST(EndpointTaskTest, ARunEndedBeforeItBindsPublishesNoEndpoint) {
  Runtime rt;
  auto slot = std::make_shared<EndpointSlot>();
  const auto key = random_key();
  Node first(rt, key, {}, 0, std::nullopt, slot);
  first.addr();
  Node second(rt, key, {}, 0, std::nullopt, slot);
  ASSERT_TRUE(slot->end_runs().has_value());
  first.stop();
  ASSERT_TRUE(second.events.wait_for(holds<ev::EndpointReady>));
  EXPECT_FALSE(slot->get().has_value());
}

TEST(EndpointTaskTest, FriendThatRestartsIsRedialled) {
  Runtime rt;
  auto ka = random_key(), kb = random_key();
  Node a(rt, ka, {public_of(kb)});
  p2p::EndpointAddr b_addr;
  {
    Node b(rt, kb, {public_of(ka)});
    b_addr = b.addr();
    a.send(cmd::SetPeerAddr{b.id(), b_addr});
    ASSERT_TRUE(a.events.wait_for(hello_from(b.id())));
  }
  ASSERT_TRUE(a.events.wait_for(holds<ev::PeerGone>));
  const int before = count_matching(a.events, hello_from(public_of(kb)));
  Node b2(rt, kb, {public_of(ka)}, b_addr.direct_addrs.begin()->port());
  ASSERT_TRUE(a.events.wait_count(hello_from(public_of(kb)), before + 1, 10s));
}

// A friend that dies without closing its connection comes back at once: its new session
// replaces the old one, which would otherwise hold until the idle timeout.
TEST(EndpointTaskTest, FriendThatCrashedIsTakenBackAtOnce) {
  auto ka = random_key(), kb = random_key();
  int port_pipe[2];
  ASSERT_EQ(pipe(port_pipe), 0);
  // B runs in a child that is killed, so no close reaches A. Forked before any thread exists.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(port_pipe[0]);
    Runtime rt;
    Node b(rt, kb, {public_of(ka)});
    const std::uint16_t port = b.addr().direct_addrs.begin()->port();
    if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
    for (;;) pause();
  }
  close(port_pipe[1]);
  std::uint16_t b_port = 0;
  const bool got_port = read(port_pipe[0], &b_port, sizeof b_port) == sizeof b_port;
  close(port_pipe[0]);
  auto kill_child = [&] {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  };
  if (!got_port) kill_child();
  ASSERT_TRUE(got_port);

  Runtime rt;
  Node a(rt, ka, {public_of(kb)});
  p2p::EndpointAddr b_addr;
  b_addr.id = public_of(kb);
  b_addr.direct_addrs.insert({asio::ip::make_address("127.0.0.1"), b_port});
  a.send(cmd::SetPeerAddr{b_addr.id, b_addr});
  const bool greeted = a.events.wait_for(hello_from(b_addr.id)).has_value();
  kill_child();
  ASSERT_TRUE(greeted);
  std::this_thread::sleep_for(400ms);  // past the race window
  const int before = count_matching(a.events, hello_from(public_of(kb)));

  Node b2(rt, kb, {public_of(ka)});
  b2.send(cmd::SetPeerAddr{a.id(), a.addr()});
  ASSERT_TRUE(a.events.wait_count(hello_from(public_of(kb)), before + 1, 5s));
  a.send(cmd::Send{b2.id(), msg::Chat{7, 1, "after the crash", false}});
  EXPECT_TRUE(b2.events.wait_for(incoming_chat(a.id(), "after the crash")));
  EXPECT_EQ(count_matching(a.events, holds<ev::PeerGone>), 0);
}

// A friend that went away is redialled at the address it had, where nothing answers now (its port
// is held by a socket that never reads, as after a pause). Its newer address arrives: the dial
// to the old one is dropped and the new one tried at once, not after the old handshake's 10 s.
TEST(EndpointTaskTest, ADialToAnOldAddressGivesWayToANewerOne) {
  Runtime rt;
  auto ka = random_key(), kb = random_key();
  Node a(rt, ka, {public_of(kb)});
  std::uint16_t old_port = 0;
  {
    Node b(rt, kb, {public_of(ka)});
    const auto b_addr = b.addr();
    old_port = b_addr.direct_addrs.begin()->port();
    a.send(cmd::SetPeerAddr{b.id(), b_addr});
    ASSERT_TRUE(a.events.wait_for(hello_from(b.id())));
  }
  ASSERT_TRUE(a.events.wait_for(holds<ev::PeerGone>));
  const int before = count_matching(a.events, hello_from(public_of(kb)));
  asio::io_context quiet;
  asio::ip::udp::socket hole(quiet, {asio::ip::make_address("127.0.0.1"), old_port});
  // A's redial is under way once its first packet lands in the hole.
  std::array<std::uint8_t, 2048> packet;
  ASSERT_GT(hole.receive(asio::buffer(packet)), 0u);

  Node b2(rt, kb, {public_of(ka)});
  const auto started = std::chrono::steady_clock::now();
  a.send(cmd::SetPeerAddr{b2.id(), b2.addr()});
  ASSERT_TRUE(a.events.wait_count(hello_from(public_of(kb)), before + 1, 5s)) << "at the newer address at once";
  std::printf("the friend's newer address to its hello: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  a.send(cmd::Send{b2.id(), msg::Chat{8, 1, "at the new address", false}});
  EXPECT_TRUE(b2.events.wait_for(incoming_chat(a.id(), "at the new address")));
}

struct NodePair {
  Node a, b;
};

// Eight pairs of nodes, each node with the other as a friend from the start or not.
std::vector<std::unique_ptr<NodePair>> node_pairs(Runtime& rt, const EndpointTaskSettings& settings,
                                                  bool friends) {
  std::vector<std::unique_ptr<NodePair>> pairs;
  for (int i = 0; i < 8; ++i) {
    auto ka = random_key(), kb = random_key();
    auto of = [&](const p2p::SecretKey& k) {
      return friends ? std::vector<EndpointId>{public_of(k)} : std::vector<EndpointId>{};
    };
    pairs.emplace_back(new NodePair{{rt, ka, of(kb), settings}, {rt, kb, of(ka), settings}});
  }
  return pairs;
}

// Both greet each other and each one's message reaches the other.
void greet_and_chat(NodePair& pair) {
  auto& [a, b] = pair;
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id())));
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id())));
  a.send(cmd::Send{b.id(), msg::Chat{1, 1, "from a", false}});
  b.send(cmd::Send{a.id(), msg::Chat{2, 1, "from b", false}});
  EXPECT_TRUE(b.events.wait_for(incoming_chat(a.id(), "from a")));
  EXPECT_TRUE(a.events.wait_for(incoming_chat(b.id(), "from b")));
}

// Friends who add each other at the same moment dial each other at once. Both sides must keep
// the same one of the two sessions, so neither goes offline and every message gets through,
// whichever of them has the lower id. Eight pairs cross at once; their window is far above the
// time a handshake takes on a loaded machine, as the program's is: two dials that land further
// apart than it are taken for a restart.
TEST(EndpointTaskTest, CrossedDialsKeepOneSharedSession) {
  Runtime rt;
  auto settings = fast_settings();
  settings.session_race_window = 2s;
  auto pairs = node_pairs(rt, settings, false);
  for (auto& p : pairs) {
    p->a.send(cmd::SetPeerAddr{p->b.id(), p->b.addr()});
    p->b.send(cmd::SetPeerAddr{p->a.id(), p->a.addr()});
    p->a.send(cmd::AddFriend{p->b.id()});
    p->b.send(cmd::AddFriend{p->a.id()});
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    greet_and_chat(*pairs[i]);
  }
  std::this_thread::sleep_for(settings.session_race_window + 100ms);  // the released sessions are gone
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    auto& [a, b] = *pairs[i];
    a.send(cmd::Send{b.id(), msg::Chat{3, 1, "later from a", false}});
    b.send(cmd::Send{a.id(), msg::Chat{4, 1, "later from b", false}});
    EXPECT_TRUE(b.events.wait_for(incoming_chat(a.id(), "later from a")));
    EXPECT_TRUE(a.events.wait_for(incoming_chat(b.id(), "later from b")));
    EXPECT_EQ(count_matching(a.events, holds<ev::PeerGone>), 0);
    EXPECT_EQ(count_matching(b.events, holds<ev::PeerGone>), 0);
    // What went out on the released session goes again on the kept one, as the peer may not
    // have read it: at most twice, and the controller keeps one per id.
    EXPECT_LE(count_matching(b.events, incoming_chat(a.id(), "from a")), 2);
    EXPECT_LE(count_matching(a.events, incoming_chat(b.id(), "from b")), 2);
  }
}

// A dial to a friend's newer address goes on beside the one under way when the address still
// lists the old way, and both may connect. Only one may become the session: if both did, each
// side could keep a different one and close the other, leaving both with none while each holds
// the other online. The window is far longer than the waits, so such a pair shows as a message
// that never arrives.
TEST(EndpointTaskTest, OfTwoDialsBesideEachOtherOnlyOneBecomesTheSession) {
  Runtime rt;
  auto settings = fast_settings();
  settings.session_race_window = 60s;
  auto pairs = node_pairs(rt, settings, true);
  for (auto& p : pairs) {
    auto addr = p->b.addr();
    p->a.send(cmd::SetPeerAddr{p->b.id(), addr});
    // Nothing listens there (a port above those the system hands out), and it is tried after
    // the old way: the dial to the newer address lands by the old way too, as the first does.
    addr.direct_addrs.insert({asio::ip::make_address("127.0.0.1"), 65535});
    p->a.send(cmd::SetPeerAddr{p->b.id(), addr});
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    greet_and_chat(*pairs[i]);
    auto& [a, b] = *pairs[i];
    EXPECT_EQ(count_matching(a.events, holds<ev::PeerGone>), 0);
    EXPECT_EQ(count_matching(b.events, holds<ev::PeerGone>), 0);
  }
}

// A friend that signs off just after it dialled shows offline at once, whichever of the two has
// the lower id. A session of the higher id's dial that ends inside the race window is held open
// only for the session the friend is about to dial instead; one that goes offline dials none.
// The window is far longer than the wait, so a hold shows as a missing PeerGone.
TEST(EndpointTaskTest, AFriendThatSignsOffJustAfterItDialledShowsOfflineAtOnce) {
  Runtime rt;
  auto settings = fast_settings();
  settings.session_race_window = 60s;
  for (const bool leaver_higher : {true, false}) {
    SCOPED_TRACE(leaver_higher ? "it has the higher id" : "it has the lower id");
    auto leaver_key = random_key(), stayer_key = random_key();
    if ((public_of(leaver_key) > public_of(stayer_key)) != leaver_higher) std::swap(leaver_key, stayer_key);
    Node stays(rt, stayer_key, {public_of(leaver_key)}, settings);
    {
      Node leaves(rt, leaver_key, {stays.id()}, settings);
      leaves.send(cmd::SetPeerAddr{stays.id(), stays.addr()});
      ASSERT_TRUE(stays.events.wait_for(hello_from(leaves.id())));
      ASSERT_TRUE(leaves.events.wait_for(hello_from(stays.id())));
    }
    EXPECT_TRUE(stays.events.wait_for(holds<ev::PeerGone>, 20s));
  }
}

// A publish that takes a while after its endpoint has closed.
asio::awaitable<void> slow_publish(p2p::Endpoint endpoint, std::shared_ptr<std::atomic<bool>> ended) {
  auto watch = endpoint.watch_addr();
  while (co_await watch.next()) {
  }
  asio::steady_timer after(co_await asio::this_coro::executor, 100ms);
  co_await after.async_wait(asio::use_awaitable);
  *ended = true;
}

// The directory publishes a run starts are its own: it ends only after they have.
TEST(EndpointTaskTest, TheRunEndsOnlyAfterItsPublishes) {
  Runtime rt;
  auto [cmd_tx, cmd_rx] = make_channel<NetCommand>();
  auto [ev_tx, ev_rx] = make_channel<NetEvent>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  EndpointTaskInputs in;
  in.commands = std::move(cmd_rx);
  in.events = std::move(ev_tx);
  in.identity = IdentitySeed(random_key());
  in.settings = fast_settings();
  in.publish_addr = [ended](p2p::Endpoint endpoint, records::SignedAddr) {
    return slow_publish(std::move(endpoint), ended);
  };
  auto run = asio::co_spawn(rt.io(), run_endpoint(std::move(in)), asio::use_future);
  cmd_tx.send(cmd::PublishAddr{});
  std::this_thread::sleep_for(100ms);
  cmd_tx.reset();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(run.get().has_value());
  EXPECT_TRUE(*ended);
}

TEST(BackoffTest, DoublesToTheCapWithSpread) {
  using namespace std::chrono;
  DialState s;
  const auto now = steady_clock::now();
  const long expected[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (long e : expected) {
    apply_backoff(s, 60s, now, 1.0);
    EXPECT_EQ(s.backoff.count(), e);
    EXPECT_FALSE(s.dialing);
  }
  apply_backoff(s, 60s, now, 0.75);
  EXPECT_EQ(duration_cast<milliseconds>(s.next_attempt - now).count(), 45000);
  apply_backoff(s, 60s, now, 1.2499);
  EXPECT_LT(duration_cast<milliseconds>(s.next_attempt - now).count(), 75000);
}

}  // namespace
}  // namespace talvex::net

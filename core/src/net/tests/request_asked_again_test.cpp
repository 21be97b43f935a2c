// A friend request that the other side may never have shown is asked again on the live
// session until that side answers: it sends anything but a hello, or declines, or the user
// takes the request back.
#include "endpoint_fixture.hpp"

namespace talvex::net {
namespace {

using namespace test;

auto request_from(const EndpointId& id) {
  return [id](const NetEvent& e) {
    auto* r = std::get_if<ev::ContactRequest>(&e);
    return r && r->id == id;
  };
}

// What reaches the other side of our hellos: a request while it does not have us, a hello once it does.
auto asked_by(const EndpointId& id) {
  return [id](const NetEvent& e) {
    auto* r = std::get_if<ev::ContactRequest>(&e);
    auto* h = std::get_if<ev::PeerHello>(&e);
    return (r && r->id == id) || (h && h->id == id);
  };
}

EndpointTaskSettings asking_settings() {
  auto s = fast_settings();
  s.ask_again_first = 150ms;
  s.ask_again_longest = 300ms;
  return s;
}

// Another stranger from the same address has used the one fresh request the source has for
// the hour: the program's own hellos later on its session are patient and get through.
TEST(RequestAskedAgainTest, ARequestRefusedForItsSourcesRateReachesTheUserLater) {
  Runtime rt;
  auto settings = fast_settings();
  settings.requests = {1, std::chrono::hours(1), 300ms};
  Node b(rt, random_key(), {}, settings);
  Node first(rt, random_key(), {}, asking_settings());
  Node a(rt, random_key(), {}, asking_settings());
  const auto to = b.addr();
  first.send(cmd::SetPeerAddr{b.id(), to});
  first.send(cmd::AddFriend{b.id()});
  ASSERT_TRUE(b.events.wait_for(request_from(first.id())));

  a.send(cmd::SetPeerAddr{b.id(), to});
  a.send(cmd::AddFriend{b.id()});
  ASSERT_TRUE(a.events.wait_for([&](const NetEvent& e) {
    auto* h = std::get_if<ev::PeerHello>(&e);
    return h && h->id == b.id();
  }));
  EXPECT_TRUE(b.events.wait_for(request_from(a.id()), 10s)) << "asked again, without the user doing anything";
}

enum class Answer { Accepted, Declined, Withdrawn };

TEST(RequestAskedAgainTest, TheAskingStopsOnceTheRequestIsAnswered) {
  for (const auto answer : {Answer::Accepted, Answer::Declined, Answer::Withdrawn}) {
    SCOPED_TRACE(static_cast<int>(answer));
    Runtime rt;
    Node b(rt, random_key(), {});
    Node a(rt, random_key(), {}, asking_settings());
    a.send(cmd::SetPeerAddr{b.id(), b.addr()});
    a.send(cmd::AddFriend{b.id()});
    // Each hello is one request at most a second: three of them take a few asks.
    ASSERT_TRUE(b.events.wait_count(request_from(a.id()), 3, 10s)) << "asked again while unanswered";

    switch (answer) {
      case Answer::Accepted:
        b.send(cmd::AcceptFriend{a.id()});
        b.send(cmd::Send{a.id(), msg::Ack{1}});
        ASSERT_TRUE(a.events.wait_for([&](const NetEvent& e) {
          auto* in = std::get_if<ev::Incoming>(&e);
          return in && in->from == b.id();
        }));
        break;
      case Answer::Declined:
        b.send(cmd::CloseSession{a.id()});
        ASSERT_TRUE(a.events.wait_for([&](const NetEvent& e) {
          auto* gone = std::get_if<ev::PeerGone>(&e);
          return gone && gone->id == b.id();
        }));
        break;
      case Answer::Withdrawn:
        a.send(cmd::RemoveFriend{b.id()});
        break;
    }
    // A hello on its way as the answer came may still arrive; none after it.
    std::this_thread::sleep_for(600ms);
    const int asked = count_matching(b.events, asked_by(a.id()));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(count_matching(b.events, asked_by(a.id())), asked) << "over five of the asking intervals and redials";
  }
}

// Declined, the peer is neither asked nor dialled again, until the user adds it anew.
TEST(RequestAskedAgainTest, AddingADeclinedPeerAgainAsksAgain) {
  Runtime rt;
  Node b(rt, random_key(), {});
  Node a(rt, random_key(), {}, asking_settings());
  a.send(cmd::SetPeerAddr{b.id(), b.addr()});
  a.send(cmd::AddFriend{b.id()});
  ASSERT_TRUE(b.events.wait_for(request_from(a.id())));
  b.send(cmd::CloseSession{a.id()});
  ASSERT_TRUE(a.events.wait_for([&](const NetEvent& e) { return holds<ev::PeerGone>(e); }));
  std::this_thread::sleep_for(1500ms);
  const int asked = count_matching(b.events, request_from(a.id()));
  a.send(cmd::AddFriend{b.id()});
  EXPECT_TRUE(b.events.wait_count(request_from(a.id()), asked + 1));
}

// A key declined in an earlier run that asks again is told so, but not at each of its hellos:
// an older program dials again at once.
TEST(RequestAskedAgainTest, AKeyDeclinedBeforeIsToldAtMostOnceInTheSlowestInterval) {
  Runtime rt;
  Node b(rt, random_key(), {});
  Node a(rt, random_key(), {}, asking_settings());
  const auto gone = [&](const NetEvent& e) {
    auto* g = std::get_if<ev::PeerGone>(&e);
    return g && g->id == b.id();
  };
  a.send(cmd::SetPeerAddr{b.id(), b.addr()});
  a.send(cmd::AddFriend{b.id()});
  ASSERT_TRUE(b.events.wait_for(request_from(a.id())));
  b.send(cmd::CloseSession{a.id(), true});
  ASSERT_TRUE(a.events.wait_for(gone));

  a.send(cmd::AddFriend{b.id()});
  ASSERT_TRUE(b.events.wait_count(request_from(a.id()), 2));
  b.send(cmd::CloseSession{a.id(), true});
  b.send(cmd::SetName{"after the close"});
  ASSERT_TRUE(a.events.wait_for([&](const NetEvent& e) {
    auto* h = std::get_if<ev::PeerHello>(&e);
    return h && h->id == b.id() && h->name == "after the close";
  })) << "the session stays";
  EXPECT_EQ(count_matching(a.events, gone), 1);
}

}  // namespace
}  // namespace talvex::net

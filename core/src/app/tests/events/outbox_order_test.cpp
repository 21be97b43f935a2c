// A message left in the outbox across a restart reaches the friend before those written once
// its session is up, even when they are written before the controller has heard the hello:
// the real controller and store on one side, real endpoint tasks on loopback on both.
#include "events_fixture.hpp"

#include "../../../net/tests/endpoint_fixture.hpp"

namespace talvex::app::testing {
namespace {

using namespace std::chrono_literals;

class OutboxOrderTest : public ControllerTest {
 protected:
  TestPeer bob = peer(2);
  net::test::Runtime runtime;
  // This device's endpoint task, fed from the controller's queue by forward().
  net::test::Node own{runtime, me.seed, {bob.id}};
  net::test::Node friend_device{runtime, bob.seed, {me.id}};

  OutboxOrderTest() {
    add_friend(bob, "Bob");
    own.answer_hellos(false);  // the controller here answers
  }

  void forward() {
    for (auto& command : sent()) own.send(std::move(command));
  }
  void write(std::uint64_t msg_id, const std::string& body) {
    ModelUpdates::of(*state, shared).write(store_job::Own{bob.id, net::msg::Chat{msg_id, storage::unix_millis(), body, false}});
    frame();
    forward();
  }
  // The friend dials this device; its hello as this device's endpoint task reports it.
  std::optional<net::NetEvent> friend_says_hello() {
    friend_device.send(net::cmd::SetPeerAddr{me.id, own.addr()});
    return own.events.wait_for([&](const net::NetEvent& e) {
      const auto* h = std::get_if<net::ev::PeerHello>(&e);
      return h && h->id == bob.id;
    });
  }
  bool arrives(std::uint64_t msg_id) {
    return friend_device.events
        .wait_for([msg_id](const net::NetEvent& e) {
          const auto* in = std::get_if<net::ev::Incoming>(&e);
          const auto* chat = in ? std::get_if<net::msg::Chat>(&in->msg) : nullptr;
          return chat && chat->msg_id == msg_id;
        })
        .has_value();
  }
  // The chat bodies the friend has received, in arrival order.
  std::vector<std::string> arrived() {
    std::vector<std::string> bodies;
    for (const auto& e : friend_device.events.snapshot()) {
      const auto* in = std::get_if<net::ev::Incoming>(&e);
      if (const auto* chat = in ? std::get_if<net::msg::Chat>(&in->msg) : nullptr) bodies.push_back(chat->body);
    }
    return bodies;
  }
};

TEST_F(OutboxOrderTest, WhatWaitedGoesFirstAndEachMessageOnce) {
  send_own(bob.id, 101, "left from before the restart", storage::unix_millis() - 1000);
  auto hello = friend_says_hello();
  ASSERT_TRUE(hello);

  write(202, "written as the session came up");
  handle(*hello);
  forward();
  write(303, "written after the hello");
  ASSERT_TRUE(arrives(303));
  EXPECT_EQ(arrived(), (std::vector<std::string>{"left from before the restart", "written as the session came up",
                                                 "written after the hello"}));
}

// A message written while the resend is on its way (its outbox read done, its sends not yet
// out) still reaches the friend after every message of the resend.
TEST_F(OutboxOrderTest, AWriteDuringTheResendGoesAfterIt) {
  send_own(bob.id, 101, "left from before the restart", storage::unix_millis() - 2000);
  send_own(bob.id, 102, "also left from before", storage::unix_millis() - 1000);
  auto hello = friend_says_hello();
  ASSERT_TRUE(hello);

  // Were the resend's read and its sends apart from the writer's own line, this write would
  // commit and go out in between: give it every chance to.
  auto writer = ModelUpdates::of(*state, shared).writer();
  std::atomic<int> reads{0};
  writer->after_resend_read([&, writer] {
    if (reads++ > 0) return;
    writer->submit(store_job::Own{bob.id, net::msg::Chat{202, storage::unix_millis(), "written during the resend", false}});
    const auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until && writer->backlog() > 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
  });
  handle(*hello);
  writer->after_resend_read(nullptr);
  forward();
  write(303, "written after the hello");
  ASSERT_TRUE(arrives(303));
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(arrived(), (std::vector<std::string>{"left from before the restart", "also left from before",
                                                 "written during the resend", "written after the hello"}));
}

}  // namespace
}  // namespace talvex::app::testing

// Impostors, broken frames and floods against a real talvex-relay process: each is turned away
// while the relay keeps serving everyone else.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "raw_client.hpp"
#include "relay_process.hpp"
#include "test_client.hpp"

namespace talvex::relay::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes auth_frame(const EndpointId& id, const wire::Signature& sig, const std::string& authority) {
  return wire::encode_auth({id, sig, authority});
}

struct Impostor {
  const char* what;
  // Answers the challenge of `conn` claiming `victim`'s id without holding its key.
  std::function<Bytes(const Identity& victim, const wire::Challenge& challenge, const std::string& authority)> answer;
};

TEST(RelayAbuse, ImpostorsCannotTakeAnId) {
  RelayProcess relay({"--name", "127.0.0.1"});
  const auto authority = "127.0.0.1:" + std::to_string(relay.port());
  auto victim = Identity::generate();

  // A proof the victim really made, for another connection: replaying it must not work.
  RawClient genuine(relay.port());
  auto genuine_challenge = genuine.read_challenge();
  ASSERT_TRUE(genuine_challenge);
  auto old_proof = victim.sign(wire::auth_message(authority, *genuine_challenge));

  const Impostor impostors[] = {
      {"signs with its own key",
       [](const Identity& v, const wire::Challenge& c, const std::string& auth) {
         return auth_frame(v.id(), Identity::generate().sign(wire::auth_message(auth, c)), auth);
       }},
      {"replays an old proof",
       [&](const Identity& v, const wire::Challenge&, const std::string& auth) {
         return auth_frame(v.id(), old_proof, auth);
       }},
      {"relays a proof made for another relay",
       [](const Identity& v, const wire::Challenge& c, const std::string&) {
         return auth_frame(v.id(), v.sign(wire::auth_message("evil.example:7443", c)), "evil.example:7443");
       }},
      {"sends no signature at all",
       [](const Identity& v, const wire::Challenge&, const std::string& auth) {
         return auth_frame(v.id(), wire::Signature{}, auth);
       }},
  };
  for (const auto& imp : impostors) {
    SCOPED_TRACE(imp.what);
    RawClient conn(relay.port());
    auto challenge = conn.read_challenge();
    ASSERT_TRUE(challenge);
    ASSERT_TRUE(conn.write(imp.answer(victim, *challenge, authority)));
    auto answer = conn.read_frame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, wire::FrameType::refused);
    EXPECT_TRUE(conn.closed_by_relay());
  }

  // The id stayed free: a sender is told it is not connected.
  TestClient sender(relay.url());
  ASSERT_TRUE(sender.wait_state(RelayState::connected));
  ASSERT_TRUE(sender.send(victim.id(), "hello?"));
  auto reported = sender.next_not_connected();
  ASSERT_TRUE(reported);
  EXPECT_EQ(*reported, victim.id());
  EXPECT_NE(relay.output().find("login refused"), std::string::npos);

  // The victim itself still gets in, and an impostor cannot push it out.
  RawClient owner(relay.port());
  ASSERT_EQ(owner.login(victim, authority), wire::FrameType::auth_ok);
  RawClient late(relay.port());
  auto c = late.read_challenge();
  ASSERT_TRUE(c);
  late.write(impostors[0].answer(victim, *c, authority));
  EXPECT_TRUE(late.closed_by_relay());
  ASSERT_TRUE(sender.send(victim.id(), "still yours"));
  auto f = owner.read_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, wire::FrameType::recv);
}

TEST(RelayAbuse, BrokenFramesEndOnlyTheirOwnConnection) {
  RelayProcess relay({"--auth-timeout", "1"});
  const auto authority = "127.0.0.1:" + std::to_string(relay.port());
  TestClient a(relay.url()), b(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));

  const EndpointId b_id = b.id();
  struct Case {
    const char* what;
    bool log_in_first;
    Bytes bytes;
  };
  const Bytes unknown_type = {0x7f, 0x00, 0x01, 0x00};
  const Bytes oversized = {0x10, 0xff, 0xff};
  const Bytes send_before_login = wire::encode_frame(wire::FrameType::send, {b_id, Bytes{1, 2, 3}});
  Bytes bad_auth(3 + 97, 0);
  bad_auth[0] = 0x02;
  bad_auth[2] = 97;
  bad_auth.back() = 40;  // authority length beyond the frame
  const Bytes server_only = wire::encode_frame(wire::FrameType::recv, {b_id, Bytes{1}});
  const Bytes short_ping = {0x20, 0x00, 0x02, 1, 2};
  const Bytes half_frame = {0x10, 0x00};  // and then silence
  const Case cases[] = {
      {"unknown frame type", false, unknown_type},
      {"oversized frame", false, oversized},
      {"datagram before login", false, send_before_login},
      {"auth with a bad length", false, bad_auth},
      {"half a frame, then silence", false, half_frame},
      {"server-only frame after login", true, server_only},
      {"ping of the wrong size after login", true, short_ping},
      {"oversized frame after login", true, oversized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient conn(relay.port());
    if (c.log_in_first) {
      ASSERT_EQ(conn.login(Identity::generate(), authority), wire::FrameType::auth_ok);
    } else {
      ASSERT_TRUE(conn.read_challenge());
    }
    conn.write(c.bytes);
    EXPECT_TRUE(conn.closed_by_relay());
    EXPECT_TRUE(deliver(a, b, std::string("still here after: ") + c.what));
  }
  EXPECT_TRUE(relay.running());
}

// Logs in on a raw connection and writes `frame` `count` times (for at most 10 s) from a thread,
// never reading.
class Flooder {
 public:
  Flooder(std::uint16_t port, Bytes frame, long count, const Identity& me = Identity::generate())
      : conn_(port, 4096) {
    auto authority = "127.0.0.1:" + std::to_string(port);
    logged_in_ = conn_.login(me, authority) == wire::FrameType::auth_ok;
    thread_ = std::thread([this, frame = std::move(frame), count] {
      Bytes burst;
      for (int i = 0; i < 64; ++i) burst.insert(burst.end(), frame.begin(), frame.end());
      auto until = std::chrono::steady_clock::now() + 10s;
      for (long i = 0; i < count / 64 && !stop_ && std::chrono::steady_clock::now() < until; ++i) {
        if (!conn_.write(burst)) {
          cut_off_ = true;
          return;
        }
      }
    });
  }
  ~Flooder() {
    stop_ = true;
    finish();
  }
  bool logged_in() const { return logged_in_; }
  // Waits for the writer to finish; true if the relay cut it off first.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return cut_off_;
  }

 private:
  RawClient conn_;
  bool logged_in_ = false;
  std::atomic<bool> stop_{false}, cut_off_{false};
  std::thread thread_;
};

TEST(RelayAbuse, AFloodIsHeldToItsRate) {
  RelayProcess relay({"--rate", "200000", "--burst", "20000"});
  TestClient a(relay.url()), b(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));

  const int sent = 20000;
  Flooder flood(relay.port(), wire::encode_frame(wire::FrameType::send, {b.id(), Bytes(1200, 0xf1)}), sent);
  ASSERT_TRUE(flood.logged_in());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(deliver(a, b, "during the flood " + std::to_string(i)));
  flood.finish();

  // What reached b from the flooder is bounded by the rate, not by what it wrote.
  int from_flood = 0;
  while (auto got = b.next_datagram(200ms)) from_flood += got->source != a.id();
  EXPECT_LT(from_flood, sent / 4);
  EXPECT_NE(relay.output().find("over its rate"), std::string::npos);
  EXPECT_TRUE(deliver(a, b, "after the flood"));
}

TEST(RelayAbuse, AClientThatDoesNotReadIsDropped) {
  // The flooder sends to itself and never reads: the relay's writes to it stall.
  RelayProcess relay({"--rate", "1000000000", "--burst", "100000000", "--queue", "64", "--stall-timeout", "1"});
  TestClient a(relay.url()), b(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));

  auto me = Identity::generate();
  Flooder flood(relay.port(), wire::encode_frame(wire::FrameType::send, {me.id(), Bytes(1200, 0x33)}),
                1'000'000'000, me);
  ASSERT_TRUE(flood.logged_in());
  EXPECT_TRUE(flood.finish());
  auto log = relay.output();
  EXPECT_NE(log.find("queue full, dropping frames"), std::string::npos);
  EXPECT_NE(log.find("dropped: not reading"), std::string::npos);
  EXPECT_TRUE(deliver(a, b, "after the slow reader"));
}

// At the cap a new connection is closed before its challenge; a freed place is taken again.
TEST(RelayAbuse, ConnectionsBeyondTheCapAreRefused) {
  RelayProcess relay({"--max-clients", "2"});
  TestClient a(relay.url()), b(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));
  {
    RawClient third(relay.port());
    EXPECT_FALSE(third.read_challenge());
    EXPECT_TRUE(third.closed_by_relay());
  }
  EXPECT_NE(relay.output().find("refusing connection from"), std::string::npos);
  EXPECT_TRUE(deliver(a, b, "the two inside are served"));
  b.client().close();
  TestClient d(relay.url());
  EXPECT_TRUE(d.wait_state(RelayState::connected, 10s));
}

}  // namespace
}  // namespace talvex::relay::testing

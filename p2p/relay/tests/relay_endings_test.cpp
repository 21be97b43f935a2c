// How a connection ends, in the words the relay logs: each way a client can go away or break
// the rules, before and after its login, against a real talvex-relay process.
#include <gtest/gtest.h>

#include <thread>

#include "raw_client.hpp"
#include "relay_process.hpp"
#include "test_certs.hpp"

namespace talvex::relay::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Whether the relay's output holds `text` within `timeout`.
bool logs(const RelayProcess& relay, const std::string& text, std::chrono::milliseconds timeout = 5s) {
  // The output is searched before the clock is checked, so text already there is found even with a
  // timeout of zero. The search covers all of the output so far, so `text` has to be specific
  // enough not to match a line from an earlier connection.
  auto until = std::chrono::steady_clock::now() + timeout;
  while (relay.output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The client's own port is what tells its lines apart from those of other connections in the same
// relay's output.
std::string peer(const RawClient& conn) { return "127.0.0.1:" + std::to_string(conn.local_port()); }

TEST(RelayEndings, EachEndIsLoggedWithItsCause) {
  // One relay serves all the cases in turn. The short login deadline lets the silent case end well
  // within the five seconds that logs() waits.
  RelayProcess relay({"--auth-timeout", "1"});
  const auto authority = "127.0.0.1:" + std::to_string(relay.port());
  // Who ends the connection once the bytes are sent: the client by closing or resetting it, or the
  // relay, which the client waits for.
  enum class Then { close, reset, wait };
  struct Case {
    const char* what;
    bool log_in_first;
    Bytes bytes;
    Then then;
    std::string cause;
  };
  const auto not_allowed = std::to_string(static_cast<int>(wire::FrameType::recv));
  // A frame starts with a type byte and a two-byte length, high byte first: {0x10, 0xff, 0xff} is
  // type 16 with length 65535, and {0x7f, 0x00, 0x01, 0x00} is type 127 with one byte of payload.
  // The two-byte cases stop inside that header, so the relay is still waiting for the rest when
  // the client closes.
  const Case cases[] = {
      {"half a login frame, then gone", false, {0x02, 0x00}, Then::close, "closed by the client"},
      {"reset while logging in", false, {}, Then::reset, "connection reset"},
      {"a frame of unknown type", false, {0x7f, 0x00, 0x01, 0x00}, Then::wait, "unknown frame type 127"},
      {"a datagram instead of a login", false, wire::encode_frame(wire::FrameType::send, {EndpointId{}, Bytes{1}}),
       Then::wait, "expected a login frame"},
      {"silence past the login deadline", false, {}, Then::wait, "no login in time"},
      {"half a frame, then gone", true, {0x10, 0x00}, Then::close, "closed by the client"},
      {"reset after login", true, {}, Then::reset, "connection reset"},
      {"an oversized frame", true, {0x10, 0xff, 0xff}, Then::wait,
       "protocol error: frame type 16 with bad length 65535"},
      {"a frame only the relay sends", true, wire::encode_frame(wire::FrameType::recv, {EndpointId{}, Bytes{1}}),
       Then::wait, "protocol error: frame type " + not_allowed + " not allowed here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto me = Identity::generate();
    RawClient conn(relay.port());
    // The wording depends on whether the login succeeded: after it the client's id is known and
    // logged, before it there is only the address.
    const std::string line = c.log_in_first ? "client " + short_id(me.id()) + " (" + peer(conn) +
                                                  ") disconnected: " + c.cause
                                            : "connection from " + peer(conn) + " ended before login: " + c.cause;
    if (c.log_in_first) {
      ASSERT_EQ(conn.login(me, authority), wire::FrameType::auth_ok);
    } else {
      // Reading the challenge first ensures that the relay has taken the connection and begun the
      // login before the case's bytes or reset reach it.
      ASSERT_TRUE(conn.read_challenge());
    }
    ASSERT_TRUE(conn.write(c.bytes));
    switch (c.then) {
      case Then::close: conn.close(); break;
      case Then::reset: conn.reset(); break;
      case Then::wait: EXPECT_TRUE(conn.closed_by_relay()); break;
    }
    EXPECT_TRUE(logs(relay, line)) << "wanted: " << line << "\n" << relay.output();
  }
  EXPECT_TRUE(relay.running());
}

TEST(RelayEndings, ARefusedLoginIsLoggedWithTheReason) {
  RelayProcess relay;
  const auto authority = "127.0.0.1:" + std::to_string(relay.port());
  auto victim = Identity::generate();
  RawClient conn(relay.port());
  auto challenge = conn.read_challenge();
  ASSERT_TRUE(challenge);
  // The right message signed with another identity's key: challenge and authority are both
  // correct, so only the mismatch between signature and claimed id is left to refuse.
  auto forged = Identity::generate().sign(wire::auth_message(authority, *challenge));
  ASSERT_TRUE(conn.write(wire::encode_auth({victim.id(), forged, authority})));
  auto answer = conn.read_frame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, wire::FrameType::refused);
  EXPECT_EQ(std::string(answer->payload.begin(), answer->payload.end()), "the signature does not match the id");
  EXPECT_TRUE(logs(relay, "login refused from " + peer(conn) + " for id " + short_id(victim.id()) +
                              ": the signature does not match the id"));
}

TEST(RelayEndings, AFailedTlsHandshakeEndsOnlyThatConnection) {
  TempDir dir;
  auto certs = make_test_certs(dir, "relay", "localhost");
  RelayProcess relay({"--cert", certs.cert_file, "--key", certs.key_file});
  RawClient conn(relay.port());
  // Plain HTTP text is no TLS record, so the handshake fails on these first bytes.
  ASSERT_TRUE(conn.write(Bytes{'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'}));
  EXPECT_TRUE(conn.closed_by_relay());
  // The expected text stops after the colon because the rest is the detail of the failure, which
  // this test leaves open.
  EXPECT_TRUE(logs(relay, "connection from " + peer(conn) + " ended before login: TLS handshake failed: "))
      << relay.output();
  EXPECT_TRUE(relay.running());
}

}  // namespace
}  // namespace talvex::relay::testing

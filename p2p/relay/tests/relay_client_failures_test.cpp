// What the relay client logs and does when a relay fails it: a refusal, an untrusted
// certificate, a login that never comes, a stream cut mid-frame, a relay gone quiet, at its
// own pace, when hurried and when asked about something unanswered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>

#include "client_log.hpp"
#include "listener.hpp"
#include "relay_process.hpp"
#include "test_certs.hpp"
#include "test_client.hpp"

namespace talvex::relay::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  return n == 0 || recv(fd, out, n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until the client goes.
void drain(int fd) {
  std::uint8_t chunk[4096];
  while (recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
}

// A stand-in relay that lets each client in without checking its proof, then plays the next
// script on the connection and closes it.
class FakeRelay {
 public:
  using Script = std::function<void(int fd)>;
  explicit FakeRelay(std::vector<Script> scripts) {
    thread_ = std::thread([this, scripts = std::move(scripts)] {
      for (const auto& script : scripts) {
        int fd = accept(listener_.fd, nullptr, nullptr);
        if (fd < 0) return;
        if (let_in(fd)) script(fd);
        ::close(fd);
      }
    });
  }
  ~FakeRelay() {
    shutdown(listener_.fd, SHUT_RDWR);  // ends a pending accept
    thread_.join();
  }
  std::string url() const { return listener_.url(); }

 private:
  static bool let_in(int fd) {
    std::uint8_t header[wire::kHeaderSize];
    Bytes payload;
    if (!write_all(fd, wire::encode_challenge(wire::Challenge{})) || !read_exact(fd, header, sizeof header))
      return false;
    payload.resize((std::size_t{header[1]} << 8) | header[2]);
    return read_exact(fd, payload.data(), payload.size()) &&
           write_all(fd, wire::encode_frame(wire::FrameType::auth_ok, {}));
  }

  Listener listener_;
  std::thread thread_;
};

TEST(RelayClientFailures, AStreamCutMidFrameIsLostAndTakenUpAgain) {
  ClientLog log;
  FakeRelay relay({[](int fd) { write_all(fd, Bytes{0x11, 0x00}); }, drain});
  TestClient client(relay.url());
  EXPECT_TRUE(log.shows("relay " + relay.url() + ": connection lost: End of file")) << log.all();
  // Connected, lost, connected again.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (client.state_changes() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_GE(client.state_changes(), 3);
}

TEST(RelayClientFailures, ARelayThatGoesQuietIsLeft) {
  ClientLog log;
  FakeRelay relay({drain, drain});
  auto options = fast_options();
  options.keepalive_interval = 100ms;
  TestClient client(relay.url(), Identity::generate(), options);
  EXPECT_TRUE(log.shows("relay " + relay.url() + ": connection lost: relay stopped answering")) << log.all();
}

// While a connection waits on the relay, the client asks it every backoff_hurried: a relay that
// answers is kept though it was quiet longer than that before, one that does not is left soon.
TEST(RelayClientFailures, AHurriedClientKeepsARelayThatAnswers) {
  ClientLog log;
  RelayProcess relay;
  auto options = fast_options();
  options.keepalive_interval = 10s;
  options.backoff_hurried = 100ms;
  TestClient client(relay.url(), Identity::generate(), options);
  ASSERT_TRUE(client.wait_state(RelayState::connected));
  // Quiet for several of the hurried intervals: nothing was asked at that rate yet.
  std::this_thread::sleep_for(500ms);
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    client.client().tell(sign::Waits{std::chrono::steady_clock::now() + 5s});
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(client.state_changes(), 1) << log.all();
}

TEST(RelayClientFailures, AHurriedClientLeavesAQuietRelaySoon) {
  ClientLog log;
  FakeRelay relay({drain, drain});
  auto options = fast_options();
  options.keepalive_interval = 10s;
  options.backoff_hurried = 100ms;
  TestClient client(relay.url(), Identity::generate(), options);
  ASSERT_TRUE(client.wait_state(RelayState::connected));
  client.client().tell(sign::Waits{std::chrono::steady_clock::now() + 30s});
  // Unhurried, the relay would be left after 30 s.
  EXPECT_TRUE(log.shows("relay " + relay.url() + ": connection lost: relay stopped answering", 5s)) << log.all();
}

// Reads the client's frames until it goes, counting its pings and answering the first `answers`.
// The last answer is followed by a ping of the relay's own, its last frame: the client's pong to
// it marks where the client last heard the relay, as the client's own pings are queued.
struct Pings {
  std::atomic<int> count{0};
  int answers = std::numeric_limits<int>::max();
  // The pings that came after that pong: those the client sent once it had heard the last frame.
  std::atomic<int> after_last_heard{0};
};

FakeRelay::Script read_pings(Pings& pings) {
  return [&pings](int fd) {
    bool last_heard = false;
    for (;;) {
      std::uint8_t header[wire::kHeaderSize];
      if (!read_exact(fd, header, sizeof header)) return;
      Bytes payload((std::size_t{header[1]} << 8) | header[2]);
      if (!read_exact(fd, payload.data(), payload.size())) return;
      if (header[0] == static_cast<std::uint8_t>(wire::FrameType::pong)) last_heard = true;
      if (header[0] != static_cast<std::uint8_t>(wire::FrameType::ping)) continue;
      if (last_heard) ++pings.after_last_heard;
      const int n = ++pings.count;
      if (n > pings.answers) continue;
      if (!write_all(fd, wire::encode_frame(wire::FrameType::pong, {payload}))) return;
      const Bytes own(wire::kPingSize, 0x5a);
      if (n == pings.answers && !write_all(fd, wire::encode_frame(wire::FrameType::ping, {own}))) return;
    }
  };
}

// Something sent through the relay waits for its answer: the client asks the relay. A relay that
// answers ends the question; asked again and again, it is asked once a backoff_hurried at most,
// and not at all once the asking stops.
TEST(RelayClientFailures, AQuestionEndsWithTheRelaysAnswer) {
  ClientLog log;
  Pings pings;
  FakeRelay relay({read_pings(pings)});
  auto options = fast_options();
  options.keepalive_interval = 1min;
  options.backoff_hurried = 100ms;
  TestClient client(relay.url(), Identity::generate(), options);
  ASSERT_TRUE(client.wait_state(RelayState::connected));
  client.client().tell(sign::Unanswered{std::chrono::steady_clock::now()});
  auto until = std::chrono::steady_clock::now() + 5s;
  while (pings.count == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(pings.count, 1);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < start + 1s) {
    client.client().tell(sign::Unanswered{std::chrono::steady_clock::now()});
    std::this_thread::sleep_for(10ms);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The asking stopped: so does the client's, once the question due then is answered.
  std::this_thread::sleep_for(500ms);
  const int asked = pings.count;
  EXPECT_LE(asked, 3 + static_cast<int>(elapsed / options.backoff_hurried));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(pings.count, asked);
  EXPECT_EQ(client.state_changes(), 1) << log.all();
}

// Asked again and again about one wait that goes on (a peer away), by an unanswered packet or
// by a hurry: the relay is pinged each time the wait has doubled, not every backoff_hurried, and
// not at all once the asking stops. A link that stops answering during the wait is still left.
TEST(RelayClientFailures, AskedAboutOneLongWaitTheRelayIsPingedAsItDoubles) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    std::function<void(RelayClient&, Clock::time_point since)> asks;
    int answers;
  } cases[] = {
      {"asked", [](RelayClient& c, Clock::time_point since) { c.tell(sign::Unanswered{since}); }, std::numeric_limits<int>::max()},
      {"hurried", [](RelayClient& c, Clock::time_point since) { c.tell(sign::Waits{since + 1min}); },
       std::numeric_limits<int>::max()},
      {"asked, the link dying", [](RelayClient& c, Clock::time_point since) { c.tell(sign::Unanswered{since}); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientLog log;
    Pings pings;
    pings.answers = c.answers;
    FakeRelay relay({read_pings(pings), drain});
    auto options = fast_options();
    options.keepalive_interval = 1min;
    options.backoff_hurried = 50ms;
    options.backoff_initial = options.backoff_max = 1min;
    TestClient client(relay.url(), Identity::generate(), options);
    ASSERT_TRUE(client.wait_state(RelayState::connected));
    const auto since = Clock::now();
    const bool dies = c.answers != std::numeric_limits<int>::max();
    // 32 backoff_hurried: at most one ping each, the first few, then each time the wait doubled.
    while (Clock::now() < since + 1600ms && !(dies && client.state_changes() > 1)) {
      c.asks(client.client(), since);
      std::this_thread::sleep_for(10ms);
    }
    if (dies) {
      EXPECT_TRUE(log.shows("relay " + relay.url() + ": connection lost: relay stopped answering")) << log.all();
      // Three pings' intervals and the link's round trip after it last heard the relay: three
      // pings, a fourth where one falls within the round trip. Not counted from the relay's last
      // answer: a ping sent while that answer was on its way (late, on a busy machine) is one the
      // client takes as answered by it.
      std::printf("%s: %d pings, %d after it last heard the relay\n", c.what, pings.count.load(),
                  pings.after_last_heard.load());
      EXPECT_LE(pings.after_last_heard, 4);
      continue;
    }
    const int asked = pings.count;
    std::printf("%s: %d pings in 1.6 s\n", c.what, asked);
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 10);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pings.count, asked) << "the asking stopped";
    EXPECT_EQ(client.state_changes(), 1) << log.all();
  }
}

// A question the relay leaves unanswered: three pings a backoff_hurried apart, then a fresh
// connection at once, not after the backoff.
TEST(RelayClientFailures, AnUnansweredQuestionReplacesTheConnectionAtOnce) {
  ClientLog log;
  Pings silent;
  silent.answers = 0;
  FakeRelay relay({read_pings(silent), drain});
  auto options = fast_options();
  options.keepalive_interval = 1min;
  options.backoff_hurried = 100ms;
  options.backoff_initial = options.backoff_max = 1min;
  TestClient client(relay.url(), Identity::generate(), options);
  ASSERT_TRUE(client.wait_state(RelayState::connected));
  client.client().tell(sign::Unanswered{std::chrono::steady_clock::now()});
  EXPECT_TRUE(log.shows("relay " + relay.url() + ": connection lost: relay stopped answering")) << log.all();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (client.state_changes() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(client.state_changes(), 3) << log.all();
  EXPECT_GE(silent.count, 1);
  EXPECT_LE(silent.count, 3);
}

// Closed while a question waits for its answer: the client ends at once, not after it.
TEST(RelayClientFailures, AClientClosedDuringAQuestionEndsAtOnce) {
  Pings silent;
  silent.answers = 0;
  FakeRelay relay({read_pings(silent)});
  auto options = fast_options();
  options.keepalive_interval = 1min;
  options.backoff_hurried = 1min;
  auto client = std::make_unique<TestClient>(relay.url(), Identity::generate(), options);
  ASSERT_TRUE(client->wait_state(RelayState::connected));
  client->client().tell(sign::Unanswered{std::chrono::steady_clock::now()});
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (silent.count == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(silent.count, 1);
  const auto closing = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
}

// Datagrams crossing both ways stand in for the client's pings; a relay that stops answering
// is still left three intervals after its last frame, the datagrams that went unanswered
// counting as the question.
TEST(RelayClientFailures, DatagramsBothWaysKeepALinkAndAStoppedRelayIsLeftAllTheSame) {
  ClientLog log;
  RelayProcess relay;
  auto options = fast_options();
  options.keepalive_interval = 200ms;
  TestClient a(relay.url(), Identity::generate(), options);
  TestClient b(relay.url(), Identity::generate(), options);
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));
  std::atomic<bool> chatting{true};
  std::thread chat([&] {
    while (chatting) {
      a.send(b.id(), "from a");
      b.send(a.id(), "from b");
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE(b.next_datagram().has_value());
  ASSERT_TRUE(a.next_datagram().has_value());
  // Ten intervals: a link that only datagrams crossed stays.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(a.state_changes(), 1) << log.all();
  EXPECT_EQ(b.state_changes(), 1) << log.all();
  ::kill(relay.pid(), SIGSTOP);
  EXPECT_TRUE(a.wait_state(RelayState::disconnected, 5s)) << log.all();
  EXPECT_TRUE(b.wait_state(RelayState::disconnected, 5s)) << log.all();
  EXPECT_TRUE(log.shows("relay " + relay.url() + ": connection lost: relay stopped answering", 1s)) << log.all();
  chatting = false;
  chat.join();
  ::kill(relay.pid(), SIGCONT);
}

TEST(RelayClientFailures, ALoginThatNeverComesTimesOut) {
  ClientLog log;
  Listener silent;
  auto options = fast_options();
  options.connect_timeout = 300ms;
  TestClient client(silent.url(), Identity::generate(), options);
  EXPECT_TRUE(log.shows("relay " + silent.url() + ": cannot connect: login timed out")) << log.all();
  EXPECT_EQ(client.client().state(), RelayState::disconnected);
}

TEST(RelayClientFailures, RefusalsAndUntrustedCertificatesAreNamed) {
  ClientLog log;
  TempDir dir;
  auto certs = make_test_certs(dir, "relay", "localhost");
  auto other = make_test_certs(dir, "other", "localhost");
  RelayProcess named({"--name", "elsewhere.example"});
  RelayProcess tls({"--cert", certs.cert_file, "--key", certs.key_file});
  struct Case {
    const char* what;
    std::string url;
    std::string trust;
    std::string logged;
  } cases[] = {
      {"a relay of another name", named.url(), "", "cannot connect: relay refused the login: the proof names another relay"},
      {"a certificate from another authority", tls.url("https", "localhost"), other.ca_file,
       "cannot connect: TLS certificate not trusted for localhost: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = fast_options();
    options.trust_file_for_tests = c.trust;
    TestClient client(c.url, Identity::generate(), options);
    EXPECT_TRUE(log.shows("relay " + c.url + ": " + c.logged)) << log.all();
    EXPECT_EQ(client.client().state(), RelayState::disconnected);
  }
}

}  // namespace
}  // namespace talvex::relay::testing

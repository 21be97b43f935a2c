// What the relay client logs and does when a relay fails it: a refusal, an untrusted
// certificate, a login that never comes, a stream cut mid-frame, a relay gone quiet, at its
// own pace and when hurried.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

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
    client.client().hurry(std::chrono::steady_clock::now() + 5s);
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
  client.client().hurry(std::chrono::steady_clock::now() + 30s);
  // Unhurried, the relay would be left after 30 s.
  EXPECT_TRUE(log.shows("relay " + relay.url() + ": connection lost: relay stopped answering", 5s)) << log.all();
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

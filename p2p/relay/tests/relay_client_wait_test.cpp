// The relay client waits on one thing at a time: the backoff before it connects again (at the
// start or after a lost connection), a try whose SYN goes unanswered, the relay's answer to its
// ping. A sign that something waits (sign::Waits) cuts each of them short, whichever loop set
// it: each case brings a client into its wait with every delay minutes long, hurries it, and
// waits for what ends the wait.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "client_log.hpp"
#include "listener.hpp"
#include "relay_process.hpp"
#include "test_client.hpp"

namespace talvex::relay::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The local ends of this process's sockets to 127.0.0.1:`port` in `state` (from /proc/net/tcp:
// 02 SYN-SENT, 01 ESTABLISHED).
std::set<std::string> sockets_to(std::uint16_t port, const char* state) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::set<std::string> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st;
    fields >> slot >> local >> remote >> st;
    if (remote == wanted && st == state) out.insert(local);
  }
  return out;
}

std::set<std::string> connects_pending(std::uint16_t port) { return sockets_to(port, "02"); }

// A port on loopback where nothing listens.
std::uint16_t free_port() {
  Listener l;
  return l.port;
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
  const auto until = Clock::now() + limit;
  while (!holds()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Fixture {
  ClientLog log;
  std::uint16_t port = free_port();
  std::optional<Listener> listener;
  int filler = -1;  // the connection that fills the listener's backlog
  std::set<std::string> first_try;  // the local end of the first try's socket
  std::unique_ptr<RelayProcess> relay;
  std::unique_ptr<TestClient> client;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  ~Fixture() {
    client.reset();
    if (relay) ::kill(relay->pid(), SIGCONT);
    if (filler >= 0) ::close(filler);
  }
};

// Every wait minutes long: only a hurry ends one within the test's limits.
RelayClientOptions slow_options() {
  RelayClientOptions o;
  o.backoff_initial = 10min;
  o.backoff_max = 10min;
  o.backoff_hurried = 100ms;
  o.connect_timeout = 10min;
  o.keepalive_interval = 10min;
  return o;
}

struct Case {
  const char* wait;
  // Brings the client into the wait; true once it waits.
  std::function<bool(Fixture&)> into_wait;
  // Holds once the wait has ended.
  std::function<bool(Fixture&)> ended;
};

const Case kCases[] = {
    {"the backoff after a first connect refused",
     [](Fixture& f) {
       f.client = std::make_unique<TestClient>(f.url(), Identity::generate(), slow_options());
       if (!f.log.shows("relay " + f.url() + ": cannot connect")) return false;
       f.relay = std::make_unique<RelayProcess>(std::vector<std::string>{}, f.port);
       return true;
     },
     [](Fixture& f) { return f.client->wait_state(RelayState::connected, 10s); }},
    {"the backoff after a lost connection",
     [](Fixture& f) {
       f.relay = std::make_unique<RelayProcess>(std::vector<std::string>{}, f.port);
       f.client = std::make_unique<TestClient>(f.url(), Identity::generate(), slow_options());
       if (!f.client->wait_state(RelayState::connected) || !f.relay->stop()) return false;
       if (!f.client->wait_state(RelayState::disconnected)) return false;
       f.relay = std::make_unique<RelayProcess>(std::vector<std::string>{}, f.port);
       return true;
     },
     [](Fixture& f) { return f.client->wait_state(RelayState::connected, 10s); }},
    {"a try whose SYN goes unanswered",
     [](Fixture& f) {
       // A backlog of none, filled: the listener drops every further SYN.
       f.listener.emplace(0);
       f.port = f.listener->port;
       f.filler = socket(AF_INET, SOCK_STREAM, 0);
       sockaddr_in a{};
       a.sin_family = AF_INET;
       a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
       a.sin_port = htons(f.port);
       if (connect(f.filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
       f.client = std::make_unique<TestClient>(f.url(), Identity::generate(), slow_options());
       return eventually([&] {
         f.first_try = connects_pending(f.port);
         return f.first_try.size() == 1;
       });
     },
     // The try is given up within a second, and the next one follows at once.
     [](Fixture& f) {
       return eventually([&] {
         const auto now = connects_pending(f.port);
         return !now.empty() && now != f.first_try;
       });
     }},
    {"the answer to a ping",
     [](Fixture& f) {
       f.relay = std::make_unique<RelayProcess>(std::vector<std::string>{}, f.port);
       f.client = std::make_unique<TestClient>(f.url(), Identity::generate(), slow_options());
       if (!f.client->wait_state(RelayState::connected)) return false;
       return ::kill(f.relay->pid(), SIGSTOP) == 0;
     },
     [](Fixture& f) {
       return f.log.shows("relay " + f.url() + ": connection lost: relay stopped answering", 10s) &&
              f.client->wait_state(RelayState::disconnected);
     }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.wait; }

class RelayClientWait : public ::testing::TestWithParam<Case> {};

TEST_P(RelayClientWait, AHurryCutsItShort) {
  const Case& c = GetParam();
  Fixture f;
  ASSERT_TRUE(c.into_wait(f)) << f.log.all();
  f.client->client().tell(sign::Waits{Clock::now() + 1min});
  EXPECT_TRUE(c.ended(f)) << f.log.all();
}

INSTANTIATE_TEST_SUITE_P(EachWait, RelayClientWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.wait; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// Closed while its login waits for a relay that never speaks (the TCP connection up, no
// challenge), the client ends at once, not when the login's ten minutes are up.
TEST(RelayClientWaitOnClose, AClientClosedDuringItsLoginEndsAtOnce) {
  Listener silent;
  auto client = std::make_unique<TestClient>(silent.url(), Identity::generate(), slow_options());
  ASSERT_TRUE(eventually([&] { return !sockets_to(silent.port, "01").empty(); }));
  const auto closing = Clock::now();
  client.reset();
  EXPECT_LT(Clock::now() - closing, 1s);
}

}  // namespace
}  // namespace talvex::relay::testing

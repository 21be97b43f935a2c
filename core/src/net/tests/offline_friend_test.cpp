// A friend whose program is stopped for half an hour, on a clock a hundred times as fast: the
// redial backoff, the dial's handshake timeout and the session's timers are all divided by 100,
// so 30 minutes pass in 18 s. What is not scaled (the endpoint's 0.3 s head start of the direct
// tries before the relay, its quarter second between direct addresses) only makes each dial
// last longer, so fewer of them fit in.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "endpoint_fixture.hpp"
#include "relay_process.hpp"
#include "talvex/codec/hex.hpp"

namespace talvex::net {
namespace {

using namespace test;

constexpr int kScale = 100;
constexpr auto kOffline = std::chrono::milliseconds(std::chrono::minutes(30)) / kScale;

// The stopped program's port: nothing answers there, and each dial's first packet (a QUIC
// Initial, whose destination connection id is the dial's own) is counted.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    reader_ = std::thread([this] { read(); });
  }
  ~SilentPort() { close(); }
  // The port is free for the friend's program once this returns.
  void close() {
    if (fd_ < 0) return;
    stop_ = true;
    reader_.join();
    ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }
  std::size_t dials() {
    std::lock_guard lock(mu_);
    return dials_.size();
  }

 private:
  void read() {
    std::array<std::uint8_t, 2048> buf{};
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
      // Long header, type Initial: flags, version (4), destination id length, destination id.
      if (n < 6 || (buf[0] & 0xb0) != 0x80 || 6 + buf[5] > n) continue;
      std::lock_guard lock(mu_);
      dials_.insert(std::string(reinterpret_cast<const char*>(&buf[6]), buf[5]));
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mu_;
  std::set<std::string> dials_;
};

EndpointTaskSettings scaled(const std::string& relay) {
  EndpointTaskSettings s;
  s.initial_backoff /= kScale;
  s.max_backoff /= kScale;
  s.redial_after_end /= kScale;
  s.session_race_window /= kScale;
  s.endpoint.transport = transport_settings();
  s.endpoint.transport.handshake_timeout /= kScale;
  s.endpoint.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  s.endpoint.relay_url = relay;
  return s;
}

// The friend's address as its record gave it, its program stopped: redialled on the backoff,
// which grows to a minute and stays there, with one line in the log for the whole time. Once
// it is back, a message written then reaches it within moments.
TEST(OfflineFriend, IsRedialledOnTheBackoffLoggedOnceAndReachedSoonOnceBack) {
  relay::testing::RelayProcess relay;
  const std::string url = relay.url();
  setenv("TALVEX_RELAY", url.c_str(), 1);
  NetLogCapture logs;
  Runtime rt;
  const auto ka = random_key(), kb = random_key();
  SilentPort stopped;
  Node a(rt, ka, {public_of(kb)}, scaled(url));
  p2p::EndpointAddr record;
  record.id = public_of(kb);
  record.direct_addrs.insert({asio::ip::make_address("127.0.0.1"), stopped.port()});
  record.relay_urls.insert(url);
  const auto start = std::chrono::steady_clock::now();
  a.send(cmd::SetPeerAddr{record.id, record});
  std::this_thread::sleep_until(start + kOffline);  // the time away is the case itself
  const std::size_t dials = stopped.dials();
  const std::size_t warned = logs.count("[warning] connect to");
  stopped.close();

  auto at_its_port = scaled(url);
  at_its_port.endpoint.bind_addrs = {{asio::ip::make_address("127.0.0.1"), stopped.port()}};
  const auto back = std::chrono::steady_clock::now();
  Node b(rt, kb, {a.id()}, at_its_port);
  // Written as it returns, sent again at its hello, as the controller does with its outbox.
  a.send(cmd::Send{b.id(), msg::Chat{1, 1, "welcome back", false}});
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id()), 10s));
  a.send(cmd::Send{b.id(), msg::Chat{1, 1, "welcome back", false}});
  ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), 1), 10s));
  const auto arrived = std::chrono::steady_clock::now() - back;
  EXPECT_TRUE(logs.wait_for_line("reached " + codec::hex_encode(b.id()) + " again"));

  std::printf("30 min away (scaled): %zu dials, %zu warnings; the message arrived %lld ms after the return\n", dials,
              warned, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(arrived).count()));
  // Backoff 2, 4, 8, 16, 32 s, then 60 s each, spread by a quarter either way.
  const auto most = 6 + kOffline / (std::chrono::milliseconds(std::chrono::minutes(1)) / kScale * 3 / 4);
  EXPECT_GE(dials, 6u);
  EXPECT_LE(dials, static_cast<std::size_t>(most));
  EXPECT_EQ(warned, 1u);
  EXPECT_LT(arrived, 3s);
}

}  // namespace
}  // namespace talvex::net

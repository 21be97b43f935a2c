// Endpoints that reach each other through a real talvex-relay process: by id and relay alone, across
// a relay restart, against an impostor of an id, with the relay seeing only ciphertext, and with a
// direct path beside the relay.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "loopback.hpp"
#include "raw_client.hpp"
#include "relay_paths.hpp"
#include "relay_process.hpp"
#include "talvex/relay/identity.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using std::chrono::milliseconds;
using relay::testing::RelayProcess;

EndpointOptions relayed(const std::string& url, std::optional<SecretKey> key = std::nullopt) {
  auto o = loopback({"talvex/1"});
  o.relay_url = url;
  o.secret_key = key;
  return o;
}

// Its id and relay, without the direct addresses.
EndpointAddr by_id(const Endpoint& e) {
  EndpointAddr a = e.addr();
  a.direct_addrs.clear();
  return a;
}

// A round trip each way on fresh streams: the dialer asks, the listener answers, then the
// listener opens a stream of its own.
awaitable<Result<std::string>> talk(Pair p, std::string text) {
  auto ask = co_await p.client.open_bi();
  if (!ask) co_return fail(ask.error());
  auto wrote = co_await ask->send.write_all(bytes(text));
  if (!wrote) co_return fail(wrote.error());
  co_await ask->send.finish();
  auto in = co_await p.server.accept_bi();
  if (!in) co_return fail(in.error());
  auto question = co_await in->recv.read_to_end(1 << 20);
  if (!question) co_return fail(question.error());
  co_await in->send.write_all(*question);
  co_await in->send.finish();
  auto echo = co_await ask->recv.read_to_end(1 << 20);
  if (!echo) co_return fail(echo.error());

  auto back = co_await p.server.open_bi();
  if (!back) co_return fail(back.error());
  co_await back->send.write_all(bytes("and back"));
  co_await back->send.finish();
  auto from_server = co_await p.client.accept_bi();
  if (!from_server) co_return fail(from_server.error());
  auto got = co_await from_server->recv.read_to_end(1 << 20);
  if (!got) co_return fail(got.error());
  co_return std::string(echo->begin(), echo->end()) + "|" + std::string(got->begin(), got->end());
}

struct Relayed {
  Endpoint a;
  Endpoint b;
};

Relayed two_on(Runtime& rt, const std::string& url) {
  auto a = Endpoint::bind(rt.executor(), relayed(url));
  auto b = Endpoint::bind(rt.executor(), relayed(url));
  if (!a || !b) throw std::runtime_error("bind failed");
  EXPECT_TRUE(rt.run(relay_listed(*a, true), std::chrono::seconds(10)));
  EXPECT_TRUE(rt.run(relay_listed(*b, true), std::chrono::seconds(10)));
  return {*a, *b};
}

TEST(Relay, EndpointsTalkByIdAndRelayAlone) {
  RelayProcess relay;
  Runtime rt;
  auto [a, b] = two_on(rt, relay.url());
  EXPECT_EQ(a.addr().relay_urls, (std::set<std::string>{relay.url()}));

  auto p = rt.run(connect_pair_at(a, b, by_id(b)));
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_EQ(p->client.remote_id(), b.id());
  EXPECT_EQ(p->server.remote_id(), a.id());
  EXPECT_TRUE(is_synthetic(p->client.remote_address()));
  EXPECT_TRUE(is_synthetic(p->server.remote_address()));
  auto said = rt.run(talk(*p, "hello through the relay"));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, "hello through the relay|and back");
}

// The relay's notice that nobody holds the id ends the dial, long before the handshake timeout
// (the task's own deadline is far shorter than that timeout), and shortens its direct tries.
TEST(Relay, DialFailsAtOnceWhenThePeerIsNotAtTheRelay) {
  RelayProcess relay;
  Runtime rt;
  auto opts = relayed(relay.url());
  opts.transport.handshake_timeout = std::chrono::minutes(2);
  auto a = Endpoint::bind(rt.executor(), opts);
  ASSERT_TRUE(a);
  ASSERT_TRUE(rt.run(relay_listed(*a, true), std::chrono::seconds(10)));
  EndpointAddr nobody{relay::Identity::generate().id(), {relay.url()}, {}};
  auto c = rt.run(a->connect(nobody, "talvex/1"), std::chrono::seconds(20));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "peer unreachable: not connected to relay " + relay.url());
  EXPECT_EQ(c.error().kind(), ErrorKind::Unreachable);

  // With a direct address where nothing answers (a stopped program's port, bound and never read)
  // the direct try gets a moment more, not the handshake's timeout, and the dial fails the same.
  asio::io_context io;
  asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  nobody.direct_addrs.insert(silent.local_endpoint());
  c = rt.run(a->connect(nobody, "talvex/1"), std::chrono::seconds(20));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), ErrorKind::Unreachable) << c.error().full();

  // A peer that runs off the relay is reached at its direct address all the same.
  auto off_relay = Endpoint::bind(rt.executor(), loopback({"talvex/1"}));
  ASSERT_TRUE(off_relay);
  EndpointAddr off{off_relay->id(), {relay.url()}, off_relay->addr().direct_addrs};
  auto direct = rt.run(connect_pair_at(*a, *off_relay, off));
  ASSERT_TRUE(direct) << direct.error().full();
  EXPECT_FALSE(is_synthetic(direct->client.remote_address()));

  // The same endpoint still reaches a peer that is there.
  auto b = Endpoint::bind(rt.executor(), relayed(relay.url()));
  ASSERT_TRUE(b);
  ASSERT_TRUE(rt.run(relay_listed(*b, true), std::chrono::seconds(10)));
  auto p = rt.run(connect_pair_at(*a, *b, by_id(*b)));
  ASSERT_TRUE(p) << p.error().full();
}

TEST(Relay, EndpointsComeBackAfterTheRelayRestarts) {
  auto relay = std::make_unique<RelayProcess>();
  const auto port = relay->port();
  const auto url = relay->url();
  Runtime rt;
  auto [a, b] = two_on(rt, url);
  auto first = rt.run(connect_pair_at(a, b, by_id(b)));
  ASSERT_TRUE(first) << first.error().full();
  ASSERT_TRUE(rt.run(talk(*first, "before")));

  relay->stop();
  EXPECT_TRUE(rt.run(relay_listed(a, false), std::chrono::seconds(10)));
  EXPECT_TRUE(rt.run(relay_listed(b, false), std::chrono::seconds(10)));
  relay = std::make_unique<RelayProcess>(std::vector<std::string>{}, port);
  EXPECT_TRUE(rt.run(relay_listed(a, true), std::chrono::seconds(15)));
  EXPECT_TRUE(rt.run(relay_listed(b, true), std::chrono::seconds(15)));

  auto second = rt.run(connect_pair_at(b, a, by_id(a)));
  ASSERT_TRUE(second) << second.error().full();
  auto said = rt.run(talk(*second, "after the restart"));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, "after the restart|and back");
}

TEST(Relay, AnImpostorCannotTakeAnEndpointsId) {
  RelayProcess relay({"--name", "127.0.0.1"});
  Runtime rt;
  SecretKey key{};
  key[0] = 7;
  auto victim_id = relay::Identity::from_seed(key).id();
  auto b = Endpoint::bind(rt.executor(), relayed(relay.url(), key));
  auto a = Endpoint::bind(rt.executor(), relayed(relay.url()));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(b->id(), victim_id);
  ASSERT_TRUE(rt.run(relay_listed(*a, true), std::chrono::seconds(10)));
  ASSERT_TRUE(rt.run(relay_listed(*b, true), std::chrono::seconds(10)));

  // Someone else claims the victim's id with a signature of its own key.
  relay::testing::RawClient impostor(relay.port());
  auto challenge = impostor.read_challenge();
  ASSERT_TRUE(challenge);
  const auto authority = "127.0.0.1:" + std::to_string(relay.port());
  auto forged = relay::Identity::generate().sign(relay::wire::auth_message(authority, *challenge));
  ASSERT_TRUE(impostor.write(relay::wire::encode_auth({victim_id, forged, authority})));
  auto answer = impostor.read_frame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, relay::wire::FrameType::refused);

  // Dialling the id still reaches the endpoint that holds the key.
  auto p = rt.run(connect_pair_at(*a, *b, by_id(*b)));
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_EQ(p->client.remote_id(), victim_id);
  ASSERT_TRUE(rt.run(talk(*p, "still you")));
}

// A TCP forwarder in front of the relay that keeps every byte it carries, both ways.
class Tap {
 public:
  explicit Tap(std::uint16_t relay_port) : relay_port_(relay_port), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Tap() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::string captured() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  using Sock = std::shared_ptr<asio::ip::tcp::socket>;
  void accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      auto in = std::make_shared<asio::ip::tcp::socket>(std::move(s));
      auto out = std::make_shared<asio::ip::tcp::socket>(io_);
      out->connect({asio::ip::make_address("127.0.0.1"), relay_port_}, ec);
      if (!ec) {
        pump(in, out);
        pump(out, in);
      }
      accept();
    });
  }
  void pump(Sock from, Sock to) {
    auto buf = std::make_shared<std::array<char, 16384>>();
    from->async_read_some(asio::buffer(*buf), [this, from, to, buf](asio::error_code ec, std::size_t n) {
      if (ec) {
        to->close(ec);
        return;
      }
      {
        std::lock_guard lock(mu_);
        seen_.append(buf->data(), n);
      }
      asio::async_write(*to, asio::buffer(buf->data(), n), [this, from, to, buf](asio::error_code ec2, std::size_t) {
        if (ec2) {
          from->close(ec2);
          return;
        }
        pump(from, to);
      });
    });
  }

  std::uint16_t relay_port_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mu_;
  std::string seen_;
};

TEST(Relay, TheRelaySeesNoPlaintext) {
  RelayProcess relay;
  Tap tap(relay.port());
  Runtime rt;
  auto a = Endpoint::bind(rt.executor(), relayed(tap.url()));
  auto b = Endpoint::bind(rt.executor(), relayed(tap.url()));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(rt.run(relay_listed(*a, true), std::chrono::seconds(10)));
  ASSERT_TRUE(rt.run(relay_listed(*b, true), std::chrono::seconds(10)));
  const std::string secret = "attack at dawn, the usual place";
  std::string text;
  for (int i = 0; i < 200; ++i) text += secret;
  auto p = rt.run(connect_pair_at(*a, *b, by_id(*b)));
  ASSERT_TRUE(p) << p.error().full();
  auto said = rt.run(talk(*p, text));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, text + "|and back");

  const auto seen = tap.captured();
  EXPECT_GT(seen.size(), 2 * text.size());  // the conversation did go through the relay
  EXPECT_EQ(seen.find(secret), std::string::npos);
  EXPECT_EQ(seen.find("and back"), std::string::npos);
  EXPECT_EQ(seen.find("talvex/1"), std::string::npos);  // nor the protocol id of the handshake
}

// With a direct address and a relay, the direct try goes first: on loopback it answers well
// before the relay is tried.
TEST(Relay, BothPathsGivenTheDirectOneIsUsed) {
  RelayProcess relay;
  Runtime rt;
  auto [a, b] = two_on(rt, relay.url());
  auto full = b.addr();
  ASSERT_FALSE(full.direct_addrs.empty());
  ASSERT_FALSE(full.relay_urls.empty());
  auto p = rt.run(connect_pair_at(a, b, full));
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_FALSE(is_synthetic(p->client.remote_address()));
  EXPECT_FALSE(is_synthetic(p->server.remote_address()));
  ASSERT_TRUE(rt.run(talk(*p, "direct")));
}

// A UDP forwarder in front of an endpoint that drops everything until opened, as a firewall
// that lets the direct path through only later; it counts the bytes it carries to the endpoint.
class Gate {
 public:
  explicit Gate(asio::ip::udp::endpoint target)
      : target_(target), front_(io_, {kV4, 0}), back_(io_, {kV4, 0}) {
    pump(front_, true);
    pump(back_, false);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Gate() {
    io_.stop();
    thread_.join();
  }
  asio::ip::udp::endpoint addr() const { return front_.local_endpoint(); }
  void open() { open_ = true; }
  std::size_t carried() const { return carried_; }

 private:
  void pump(asio::ip::udp::socket& s, bool inbound) {
    s.async_receive_from(asio::buffer(buf(inbound)), from(inbound),
                         [this, &s, inbound](asio::error_code ec, std::size_t n) {
                           if (ec) return;
                           if (inbound) client_ = from(inbound);
                           if (open_) {
                             asio::error_code ignored;
                             if (inbound) {
                               back_.send_to(asio::buffer(buf(inbound).data(), n), target_, 0, ignored);
                               carried_ += n;
                             } else {
                               front_.send_to(asio::buffer(buf(inbound).data(), n), client_, 0, ignored);
                             }
                           }
                           pump(s, inbound);
                         });
  }
  std::array<char, 2048>& buf(bool inbound) { return inbound ? in_buf_ : out_buf_; }
  asio::ip::udp::endpoint& from(bool inbound) { return inbound ? in_from_ : out_from_; }

  asio::ip::udp::endpoint target_;
  asio::io_context io_;
  asio::ip::udp::socket front_;
  asio::ip::udp::socket back_;
  std::array<char, 2048> in_buf_{}, out_buf_{};
  asio::ip::udp::endpoint in_from_, out_from_, client_;
  std::atomic<bool> open_{false};
  std::atomic<std::size_t> carried_{0};
  std::thread thread_;
};

// The direct address answers only after the dial went through the relay: the connection moves
// to it, and what is said afterwards takes the direct path.
TEST(Relay, ARelayedConnectionMovesToTheDirectPathOnceItAnswers) {
  RelayProcess relay;
  Runtime rt;
  auto oa = relayed(relay.url());
  oa.transport.path_retry = milliseconds(200);
  auto a = Endpoint::bind(rt.executor(), oa);
  auto b = Endpoint::bind(rt.executor(), relayed(relay.url()));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(rt.run(relay_listed(*a, true), std::chrono::seconds(10)));
  ASSERT_TRUE(rt.run(relay_listed(*b, true), std::chrono::seconds(10)));
  Gate gate(*b->addr().direct_addrs.begin());
  EndpointAddr to = by_id(*b);
  to.direct_addrs.insert(gate.addr());

  auto p = rt.run(connect_pair_at(*a, *b, to));
  ASSERT_TRUE(p) << p.error().full();
  ASSERT_TRUE(is_synthetic(p->client.remote_address()));
  ASSERT_TRUE(rt.run(talk(*p, "through the relay")));
  // Probes that find the gate shut leave the connection where it is.
  rt.run(sleep_for(milliseconds(500)));
  EXPECT_TRUE(is_synthetic(p->client.remote_address()));
  EXPECT_EQ(gate.carried(), 0u);

  gate.open();
  ASSERT_TRUE(rt.run(both_direct(p->client, p->server, milliseconds(5000))));
  EXPECT_EQ(p->client.remote_address(), gate.addr());
  const auto before = gate.carried();
  std::string text(20000, 'd');
  auto said = rt.run(talk(*p, text));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, text + "|and back");
  EXPECT_GT(gate.carried() - before, text.size());
}

// A direct address where nothing answers does not hold the dial up: the relay answers instead.
TEST(Relay, ADeadDirectAddressFallsBackToTheRelay) {
  RelayProcess relay;
  Runtime rt;
  auto [a, b] = two_on(rt, relay.url());
  // A port that was just bound and let go: nobody listens there.
  std::uint16_t dead_port = 0;
  {
    asio::io_context io;
    asio::ip::udp::socket s(io, {asio::ip::make_address("127.0.0.1"), 0});
    dead_port = s.local_endpoint().port();
  }
  EndpointAddr to = by_id(b);
  to.direct_addrs.insert({asio::ip::make_address("127.0.0.1"), dead_port});
  auto started = std::chrono::steady_clock::now();
  auto p = rt.run(connect_pair_at(a, b, to));
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(is_synthetic(p->client.remote_address()));
  ASSERT_TRUE(rt.run(talk(*p, "via the relay")));
}

// A peer on another relay: the dialler opens a client to that relay for the connection.
TEST(Relay, APeerOnAnotherRelayIsReachedThroughIt) {
  RelayProcess home;
  RelayProcess other;
  Runtime rt;
  auto a = Endpoint::bind(rt.executor(), relayed(home.url()));
  auto b = Endpoint::bind(rt.executor(), relayed(other.url()));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(rt.run(relay_listed(*a, true), std::chrono::seconds(10)));
  ASSERT_TRUE(rt.run(relay_listed(*b, true), std::chrono::seconds(10)));
  auto p = rt.run(connect_pair_at(*a, *b, by_id(*b)));
  ASSERT_TRUE(p) << p.error().full();
  ASSERT_TRUE(rt.run(talk(*p, "across relays")));
  EXPECT_EQ(a->addr().relay_urls, (std::set<std::string>{home.url()}));
}

// A dial waits a while for a relay client that is still connecting; here the relay takes the
// connection and never answers. Alone, the wait ends after its time; the endpoint's close ends it
// at once.
TEST(Relay, ADialWaitingForARelayClientEndsWithItsTimeOrTheClose) {
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  const EndpointAddr behind_it{relay::Identity::generate().id(), {url}, {}};
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed meanwhile" : "left to wait");
    Runtime rt;
    auto a = Endpoint::bind(rt.executor(), loopback({"talvex/1"}));
    ASSERT_TRUE(a);
    const auto started = std::chrono::steady_clock::now();
    auto dialled = spawn(rt.executor(), a->connect(behind_it, "talvex/1"));
    if (close) {
      rt.run(sleep_for(milliseconds(100)));
      rt.run(a->close());
    }
    auto c = rt.run(dialled.get());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "relay " + url + " not connected");
    if (close) {
      EXPECT_LT(took, milliseconds(1500));
    } else {
      EXPECT_GE(took, milliseconds(2000));
    }
  }
}

// Connections of this process to 127.0.0.1:`port` that TCP has set up (from /proc/net/tcp and
// the process's descriptors): a frozen relay's backlog holds them, unanswered. The table read
// while it changes may list a socket twice.
std::size_t connections_to(std::uint16_t port) {
  std::set<std::string> own;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) own.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (remote == wanted && state == "01" && own.count(inode)) seen.insert(inode);
  }
  return seen.size();
}

// A dial waits for the client of the peer's relay; meanwhile the dialler's own relay client
// connects, which wakes the wait too. The wait still ends when the client it waits for connects,
// not at the end of its time (2 s).
TEST(Relay, ADialWaitingForARelayClientEndsWhenItConnectsAfterAnotherRelaysChange) {
  RelayProcess home;
  RelayProcess other;
  Runtime rt;
  auto b = Endpoint::bind(rt.executor(), relayed(other.url()));
  ASSERT_TRUE(b);
  ASSERT_TRUE(rt.run(relay_listed(*b, true), std::chrono::seconds(10)));
  ASSERT_TRUE(home.freeze(true));
  ASSERT_TRUE(other.freeze(true));
  struct Thaw {
    RelayProcess& home;
    RelayProcess& other;
    ~Thaw() {
      home.freeze(false);
      other.freeze(false);
    }
  } thaw{home, other};
  auto a = Endpoint::bind(rt.executor(), relayed(home.url()));
  ASSERT_TRUE(a);
  const auto started = std::chrono::steady_clock::now();
  auto dialled = spawn(rt.executor(), connect_pair_at(*a, *b, by_id(*b)));
  // The dial's client to the other relay is in that relay's backlog beside b's: the dial waits on it.
  const auto until = started + std::chrono::seconds(10);
  while (connections_to(other.port()) < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(connections_to(other.port()), 2u);
  ASSERT_TRUE(home.freeze(false));
  ASSERT_TRUE(rt.run(relay_listed(*a, true), std::chrono::seconds(10)));
  ASSERT_TRUE(other.freeze(false));
  auto p = rt.run(dialled.get());
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));
  ASSERT_TRUE(rt.run(talk(*p, "across relays")));
}

}  // namespace
}  // namespace talvex::p2p

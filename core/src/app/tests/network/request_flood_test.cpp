// Strangers flood an account with friend requests from fresh keys, through the relay and
// straight from several addresses, while two people ask in earnest: one before the flood,
// whose request it pushes out of those kept, one during it, refused for the relay's rate.
// Neither does anything again, and both requests are in the panel once the flood is over.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <cstdio>
#include <deque>
#include <future>

#include "network_fixture.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/net/session.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/testing/runtime.hpp"

namespace talvex::app::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The fresh keys' endpoints, each with its session held open, as a flooder would.
struct Flooder {
  p2p::Endpoint endpoint;
  p2p::Connection session;
};
using Flooders = std::deque<Flooder>;

// The relay takes 32 connections at once from one address, and all of these come from one.
constexpr std::size_t kHeldThroughTheRelay = 20;

// One fresh key says hello to `to`; false when it could not.
asio::awaitable<bool> ask_with_a_fresh_key(p2p::EndpointOptions options, p2p::EndpointAddr to, Flooders& kept) {
  p2p::SecretKey key;
  randombytes_buf(key.data(), key.size());
  options.secret_key = key;
  options.alpns = {net::kPeerAlpn};
  auto endpoint = p2p::Endpoint::bind(co_await asio::this_coro::executor, std::move(options));
  if (!endpoint) co_return false;
  kept.push_back(Flooder{*endpoint, {}});
  auto connection = co_await endpoint->connect(to, net::kPeerAlpn);
  if (!connection) co_return false;
  kept.back().session = *connection;
  auto stream = co_await connection->open_bi();
  const auto hello = codec::encode_frame(net::encode_peer_message(net::msg::Hello{"flood", "0.2.13", std::nullopt}));
  co_return stream && co_await stream->send.write_all(hello);
}

// Fresh keys one after another through the relay until `stop`; how many said hello.
asio::awaitable<int> flood_through_the_relay(std::string relay_url, EndpointId to, const std::atomic<bool>& stop,
                                             Flooders& kept) {
  p2p::EndpointOptions options;
  options.relay_url = relay_url;
  options.bind_addrs = {{asio::ip::address_v4::loopback(), 0}};
  p2p::EndpointAddr at;
  at.id = to;
  at.relay_urls = {relay_url};
  int asked = 0;
  while (!stop) {
    asked += co_await ask_with_a_fresh_key(options, at, kept) ? 1 : 0;
    // Long since heard, the oldest makes room.
    if (kept.size() > kHeldThroughTheRelay) {
      co_await kept.front().endpoint.close();
      kept.pop_front();
    }
  }
  co_return asked;
}

// `per_address` fresh keys from each of 127.0.0.2 on, straight to the account's socket.
asio::awaitable<int> flood_from_addresses(p2p::EndpointAddr to, int addresses, int per_address, Flooders& kept) {
  int asked = 0;
  for (int a = 0; a < addresses; ++a) {
    p2p::EndpointOptions options;
    options.bind_addrs = {{asio::ip::make_address_v4("127.0.0." + std::to_string(2 + a)), 0}};
    for (int k = 0; k < per_address; ++k) asked += co_await ask_with_a_fresh_key(options, to, kept) ? 1 : 0;
  }
  co_return asked;
}

asio::awaitable<void> close_all(Flooders& kept) {
  for (auto& flooder : kept) co_await flooder.endpoint.close();
  kept.clear();
}

struct AtEnd {
  std::function<void()> run;
  ~AtEnd() { run(); }
};

bool lists_request(Account& at, const EndpointId& from) {
  const auto hex = QString::fromStdString(records::endpoint_id_hex(from));
  for (const auto& row : at.app.contact_requests_model().rows()) {
    if (row.endpoint_id == hex) return true;
  }
  return false;
}

void ask(Account& from, const Account& to) {
  from.app.set_add_friend_input(QString::fromStdString(records::endpoint_id_hex(to.id)));
  from.app.add_friend();
}

TEST_F(TwoAccountsTest, GenuineRequestsReachThePanelOnceAFloodOfFreshKeysIsOver) {
  const auto asks_again_soon = [](net::EndpointTaskSettings& s) {
    s.ask_again_first = 1s;
    s.ask_again_longest = 2s;
  };
  Account bob("bob", [](net::EndpointTaskSettings& s) { s.requests.patience = 1s; });
  Account early("cid", asks_again_soon), late("dan", asks_again_soon);
  bob.unlock();
  early.unlock();
  late.unlock();

  ask(early, bob);
  ASSERT_TRUE(pump_until([&] { return lists_request(bob, early.id); }, 15s));
  // However short the while before its next ask.
  bool early_pushed_out = false;
  const auto look = [&] { early_pushed_out = early_pushed_out || !lists_request(bob, early.id); };
  auto& panel = bob.app.contact_requests_model();
  QObject::connect(&panel, &QAbstractItemModel::rowsRemoved, look);
  QObject::connect(&panel, &QAbstractItemModel::modelReset, look);

  talvex::testing::TestRuntime side(1, std::chrono::seconds(3), std::chrono::seconds(60));
  Flooders through_relay, from_addresses;
  std::atomic<bool> stop{false};
  std::future<int> relay_flood, address_flood;
  // Whatever check fails, the flooders end before what they use goes.
  const AtEnd flood_ends{[&] {
    stop = true;
    if (relay_flood.valid()) relay_flood.wait();
    if (address_flood.valid()) address_flood.wait();
    asio::co_spawn(side.io(), close_all(through_relay), asio::use_future).wait();
    asio::co_spawn(side.io(), close_all(from_addresses), asio::use_future).wait();
  }};
  const auto started = Clock::now();
  relay_flood = asio::co_spawn(side.io(), flood_through_the_relay(relay->url(), bob.id, stop, through_relay),
                               asio::use_future);
  // The relay's requests at once are spent: the next stranger through it is refused for its rate.
  const auto rows = [&] { return bob.app.contact_requests_model().rows().size(); };
  ASSERT_TRUE(pump_until([&] { return rows() >= 1 + net::RequestRate{}.burst; }, 30s));
  ask(late, bob);

  const auto endpoint = bob.shared.endpoint_slot->get();
  ASSERT_TRUE(endpoint);
  p2p::EndpointAddr direct;
  direct.id = bob.id;
  for (const auto& bound : endpoint->bound_addrs()) direct.direct_addrs.insert(bound);
  constexpr int kAddresses = 6;
  const int per_address = static_cast<int>(net::RequestRate{}.burst);
  address_flood = asio::co_spawn(side.io(), flood_from_addresses(direct, kAddresses, per_address, from_addresses), asio::use_future);
  pump_until([&] { return address_flood.wait_for(0s) == std::future_status::ready; }, 120s);
  const int from_addresses_asked = address_flood.get();
  EXPECT_GE(from_addresses_asked, static_cast<int>(storage::kPendingRequestsKept));
  EXPECT_TRUE(pump_until([&] { return early_pushed_out; }, 30s)) << "the flood pushed out the early request";
  stop = true;
  const int through_relay_asked = relay_flood.get();
  const auto flood_time = Clock::now() - started;

  const bool both = pump_until([&] { return lists_request(bob, early.id) && lists_request(bob, late.id); }, 60s);
  const auto after = Clock::now() - started - flood_time;
  std::printf("%d fresh keys through the relay and %d from %d addresses in %.1f s; both genuine requests in the "
              "panel %.1f s after it (%zu requests listed)\n",
              through_relay_asked, from_addresses_asked, kAddresses,
              std::chrono::duration<double>(flood_time).count(), std::chrono::duration<double>(after).count(), rows());
  EXPECT_TRUE(both) << "early: " << lists_request(bob, early.id) << ", late: " << lists_request(bob, late.id);
}

}  // namespace
}  // namespace talvex::app::testing

// What a stranger can do to an account from outside: it dials the account's own address with
// a key of its own, says hello and writes nothing but frames that do not decode. The account's
// log file grows by a few lines, the stranger's sessions are closed, and the account goes on
// chatting with its friend.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "network_fixture.hpp"
#include "talvex/app/logging.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/net/session.hpp"
#include "talvex/testing/loopback_endpoint.hpp"
#include "talvex/testing/runtime.hpp"

namespace talvex::app::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Flood {
  int sessions = 0;
  int closed_for_frames = 0;  // sessions the account closed for what was written on them
};

// Dials again each time a session is closed, with the same key, until `until`.
asio::awaitable<Flood> flood_with_empty_frames(p2p::Endpoint stranger, p2p::EndpointAddr to, Clock::time_point until) {
  Flood out;
  const auto hello = codec::encode_frame(net::encode_peer_message(net::msg::Hello{"stranger", "0.2.13", std::nullopt}));
  constexpr int kBatch = 256;
  std::vector<std::uint8_t> empties;
  for (int i = 0; i < kBatch; ++i) {
    const auto frame = codec::encode_frame({});
    empties.insert(empties.end(), frame.begin(), frame.end());
  }
  while (Clock::now() < until) {
    std::string alpn = net::kPeerAlpn;
    auto connection = co_await stranger.connect(to, std::move(alpn));
    if (!connection) continue;
    ++out.sessions;
    auto stream = co_await connection->open_bi();
    if (!stream || !co_await stream->send.write_all(hello)) continue;
    while (Clock::now() < until && co_await stream->send.write_all(empties)) continue;
    if (Clock::now() >= until) {
      connection->close(0, "done");
      break;
    }
    const auto why = co_await connection->closed();
    if (why.kind == p2p::CloseReason::Kind::ByPeer && why.reason == "frames that do not decode") ++out.closed_for_frames;
  }
  co_return out;
}

std::uintmax_t size_of(const fs::path& dir) {
  flush_logs();
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) total += entry.file_size();
  return total;
}

std::size_t lines_naming(const fs::path& dir, const std::string& text) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}

TEST_F(TwoAccountsTest, AStrangerWritingFramesThatDoNotDecodeCannotFillTheLog) {
  // The program's own log output, file and all; it stays installed for the rest of the run.
  talvex::testing::TempDir data;
  init_logging(data.path());
  const fs::path logs = data.path() / "logs";

  Account a("ann"), b("bob");
  a.unlock();
  b.unlock();
  befriend(a, b);
  // Straight to the socket the account is bound to, as anyone who knows its address can.
  const auto endpoint = b.shared.endpoint_slot->get();
  ASSERT_TRUE(endpoint);
  p2p::EndpointAddr direct;
  direct.id = b.id;
  for (const auto& bound : endpoint->bound_addrs()) direct.direct_addrs.insert(bound);

  talvex::testing::TestRuntime side(1, std::chrono::seconds(3), std::chrono::seconds(30));
  auto stranger = talvex::testing::loopback_endpoint(side.io().get_executor(), net::kPeerAlpn);
  const std::string who = codec::hex_encode(stranger.id());
  const auto before = size_of(logs);
  constexpr auto kFor = 4s;
  auto flooding = asio::co_spawn(side.io(), flood_with_empty_frames(stranger, direct, Clock::now() + kFor),
                                 asio::use_future);

  // The friend's messages keep coming while it writes, each in turn, and one goes back after.
  const auto newest_is = [](Account& at, const EndpointId& from, const std::string& body) {
    const auto messages = at.messages_with(from);
    return !messages.empty() && messages.back().body == body;
  };
  int sent = 0;
  while (flooding.wait_for(0s) != std::future_status::ready) {
    const std::string body = "while the stranger writes " + std::to_string(++sent);
    a.send(b.id, QString::fromStdString(body));
    ASSERT_TRUE(pump_until([&] { return newest_is(b, a.id, body); }, 5s)) << body;
  }
  const Flood flood = flooding.get();
  b.send(a.id, "and after");
  ASSERT_TRUE(pump_until([&] { return newest_is(a, b.id, "and after"); }, 5s));
  asio::co_spawn(side.io(), stranger.close(), asio::use_future).wait();

  const auto growth = size_of(logs) - before;
  std::printf("%d sessions of undecodable frames in %lld s, %d of them closed for it; %d messages through; the log "
              "grew %llu bytes, %zu lines naming the stranger\n",
              flood.sessions, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kFor).count()),
              flood.closed_for_frames, sent + 1, static_cast<unsigned long long>(growth), lines_naming(logs, who));
  EXPECT_GE(flood.closed_for_frames, 1);
  EXPECT_LT(growth, 64u * 1024) << "the log, bound to grow by less than 64 KiB";
  EXPECT_LE(lines_naming(logs, who), 20u) << "five lines of each kind at most";
}

}  // namespace
}  // namespace talvex::app::testing

// An endpoint closed as the program ends: its close completes on what is ready to run alone (no
// timer, no peer's packet), and the peer still reads the close, over UDP and through a relay,
// also a relay frozen at the time, and while a question waits for the peer's pace to pass. The closing endpoint's loop is stopped first and then only
// polled, so a close that waited for its closing period or for an answer would never complete.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "loopback.hpp"
#include "relay_paths.hpp"
#include "relay_process.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using relay::testing::RelayProcess;

constexpr std::uint64_t kCode = 9;

// heard_relay: the closing side has just read a message of the peer's on the relay, and waits
// for the peer's next (its quiet question is due later).
enum class Way { direct, relay, frozen_relay, heard_relay };

struct Case {
  const char* name;
  Way way;
};

class CloseAndLeave : public ::testing::TestWithParam<Case> {};

asio::awaitable<Result<void>> write_one(Connection c) {
  auto st = co_await c.open_bi();
  if (!st) co_return fail(st.error());
  if (auto w = co_await st->send.write_all(bytes("one")); !w) co_return fail(w.error());
  co_await st->send.finish();
  co_return Result<void>{};
}

asio::awaitable<Result<void>> read_one(Connection c) {
  auto st = co_await c.accept_bi();
  if (!st) co_return fail(st.error());
  auto got = co_await st->recv.read_to_end(64);
  if (!got) co_return fail(got.error());
  co_return Result<void>{};
}

// The closing side's own loop, run on a thread until it is taken over by polling.
struct OwnLoop {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io.get_executor()};
  std::thread thread{[this] { io.run(); }};

  void stop() {
    guard.reset();
    io.stop();
    thread.join();
    io.restart();
  }
  ~OwnLoop() {
    if (thread.joinable()) stop();
  }

  // Runs `close` with what is ready alone; false when it is left waiting.
  bool poll_until_done(Endpoint& endpoint) {
    std::atomic<bool> left{false};
    asio::co_spawn(io, endpoint.close_and_leave(kCode, "leaving"), [&](std::exception_ptr) { left = true; });
    while (!left && io.poll() > 0) {
    }
    return left;
  }
};

TEST_P(CloseAndLeave, CompletesWithoutWaitingAndThePeerReadsTheClose) {
  const Case c = GetParam();
  RelayProcess relay;
  Runtime rt;
  OwnLoop own;
  auto options = loopback({"talvex/1"});
  if (c.way != Way::direct) options.relay_url = relay.url();
  auto a = Endpoint::bind(own.io.get_executor(), options);
  auto b = Endpoint::bind(rt.executor(), options);
  ASSERT_TRUE(a && b);
  EndpointAddr to = addr_of(*b);
  if (c.way != Way::direct) {
    ASSERT_TRUE(rt.run(relay_listed(*a, true)));
    ASSERT_TRUE(rt.run(relay_listed(*b, true)));
    to.direct_addrs.clear();
    to.relay_urls = {relay.url()};
  }
  auto accepted = spawn(rt.executor(), accept_one(*b));
  auto dialled = rt.run(a->connect(to, "talvex/1"));
  ASSERT_TRUE(dialled) << dialled.error().full();
  auto at_b = rt.run(accepted.get());
  ASSERT_TRUE(at_b) << at_b.error().full();
  auto closed = spawn(rt.executor(), at_b->closed());
  if (c.way == Way::heard_relay) {
    auto heard = spawn(own.io.get_executor(), read_one(*dialled));
    ASSERT_TRUE(rt.run(write_one(*at_b)));
    ASSERT_TRUE(rt.run(heard.get()));
  }

  own.stop();
  if (c.way == Way::frozen_relay) {
    ASSERT_TRUE(relay.freeze(true));
  }
  EXPECT_TRUE(own.poll_until_done(*a)) << "the close waits on a timer or on the network";
  if (c.way == Way::frozen_relay) {
    ASSERT_TRUE(relay.freeze(false));
  }

  // Nothing of the closing side runs any more: what the peer reads had left before.
  const CloseReason reason = rt.run(closed.get());
  EXPECT_EQ(reason.kind, CloseReason::Kind::ByPeer) << reason.message();
  EXPECT_EQ(reason.code, kCode);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseAndLeave,
                         ::testing::Values(Case{"direct", Way::direct}, Case{"relay", Way::relay},
                                           Case{"frozen_relay", Way::frozen_relay},
                                           Case{"heard_relay", Way::heard_relay}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dial under way to a host that never answers holds no close either.
TEST(CloseAndLeaveDialling, ADialToAHostThatNeverAnswersEndsWithTheClose) {
  OwnLoop own;
  asio::io_context quiet;
  asio::ip::udp::socket silent(quiet, asio::ip::udp::endpoint(kV4, 0));
  auto a = Endpoint::bind(own.io.get_executor(), loopback({"talvex/1"}));
  ASSERT_TRUE(a);
  EndpointAddr to;
  to.id = a->id();  // any id: nothing answers for it
  to.id[0] ^= 1;
  to.direct_addrs = {silent.local_endpoint()};
  auto dial = spawn(own.io.get_executor(), a->connect(to, "talvex/1"));
  // Its first packet has left: the dial is under way.
  std::array<std::uint8_t, 2048> packet{};
  asio::ip::udp::endpoint from;
  ASSERT_GT(silent.receive_from(asio::buffer(packet), from), 0u);

  own.stop();
  EXPECT_TRUE(own.poll_until_done(*a)) << "the close waits on a timer or on the network";
}

}  // namespace
}  // namespace talvex::p2p

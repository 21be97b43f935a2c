// When the timer of a quiet connection runs: for what falls due, not for the pacer's deadline of
// what just went out.
#include <gtest/gtest.h>

#include <array>

#include "loopback.hpp"
#include "talvex/p2p/trace.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using std::chrono::milliseconds;

awaitable<Result<void>> echo(Connection c) {
  auto bi = co_await c.accept_bi();
  if (!bi) co_return fail(bi.error());
  std::array<std::uint8_t, 100> frame{};
  while (co_await bi->recv.read_exact(frame)) {
    if (auto w = co_await bi->send.write_all(frame); !w) co_return fail(w.error());
  }
  co_return Result<void>{};
}

// Frames echoed a moment apart: the echo carries the acknowledgement of the frame, and the one
// of the echo goes on its own once due. Each exchange takes two turns of a timer: that one, and
// the echoing side's loss timer, which the acknowledgement ended and which stays armed (moving it
// would spare no wake: the event loop's timer keeps its time). It took a third, each side woken a
// millisecond after it sent, for the pacer.
TEST(IdleTimer, AnExchangeAMomentApartTakesTwoTimerTurns) {
  constexpr int kExchanges = 20;
  Runtime rt;
  TransportSettings t;
  t.keep_alive = milliseconds(0);
  auto l = link(rt, t);
  auto served = spawn(rt.executor(), echo(l.pair.server));
  const int fired = rt.run([](Connection c) -> awaitable<int> {
    auto bi = co_await c.open_bi();
    if (!bi) co_return -1;
    std::array<std::uint8_t, 100> frame{};
    // The first exchanges also settle what the handshake left.
    for (int i = -3; i < kExchanges; ++i) {
      if (i == 0) trace::start(1 << 16);
      if (!co_await bi->send.write_all(frame) || !co_await bi->recv.read_exact(frame)) {
        trace::stop();
        co_return -1;
      }
      co_await sleep_for(milliseconds(i < 0 ? 100 : 60));
    }
    int n = 0;
    for (const auto& e : trace::stop()) n += e.step == trace::Step::timer_fired;
    co_return n;
  }(l.pair.client));
  ASSERT_GE(fired, 0) << "an exchange failed";
  // A turn late now and then on a busy machine (a loss timer that ran before its acknowledgement
  // came, and the answer to its probe) is not what this looks for.
  EXPECT_LE(fired, 2 * kExchanges + kExchanges / 4) << fired << " timer runs for " << kExchanges << " exchanges";
}

}  // namespace
}  // namespace talvex::p2p

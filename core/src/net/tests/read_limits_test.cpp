// A peer's budget of frames and bytes, kept per peer across its sessions.
#include <gtest/gtest.h>

#include "talvex/net/read_limits.hpp"

namespace talvex::net {
namespace {

using namespace std::chrono_literals;
using Clock = PeerBudget::Clock;

constexpr ReadBudget kBudget{1000, 10, 5000, 20};

TEST(PeerBudgetTest, OverdrawnForAsLongAsTheRatesTakeToRepay) {
  struct Case {
    const char* name;
    int frames;
    std::size_t bytes_each;
    Clock::duration later;
    Clock::duration overdrawn;
  };
  const Case cases[] = {
      {"the burst", 20, 10, 0s, 0s},
      {"one frame past it", 21, 10, 0s, 100ms},
      {"five past it", 25, 10, 0s, 500ms},
      {"five past it, half a second on", 25, 10, 500ms, 0s},
      {"bytes past the burst", 2, 3000, 0s, 1s},
      {"bytes past, frames too: the longer", 30, 250, 0s, 2500ms},
  };
  for (const auto& c : cases) {
    const auto t0 = Clock::now();
    PeerBudget budget(kBudget, t0);
    for (int i = 0; i < c.frames; ++i) budget.spend(c.bytes_each, t0);
    const auto wait = budget.overdrawn_for(t0 + c.later);
    EXPECT_NEAR(std::chrono::duration<double>(wait).count(), std::chrono::duration<double>(c.overdrawn).count(), 0.001)
        << c.name;
  }
}

TEST(PeerBudgetTest, RefillsUpToTheBurstOnly) {
  const auto t0 = Clock::now();
  PeerBudget budget(kBudget, t0);
  budget.spend(10, t0);
  EXPECT_FALSE(budget.full(t0));
  EXPECT_TRUE(budget.full(t0 + 1h));
  for (int i = 0; i < 21; ++i) budget.spend(10, t0 + 1h);
  EXPECT_GT(budget.overdrawn_for(t0 + 1h), Clock::duration::zero()) << "an hour's rest buys no more than the burst";
}

// What the program's own budget lets through in a 30 s flood of 16 KB messages, read at once
// frame after frame: twice that is still under the 512 MiB the store may grow by (the
// benchmark measures the store at about the frames' size).
TEST(PeerBudgetTest, TheBudgetHoldsA30SecondFloodOf16KBMessagesWellUnder512MiB) {
  const ReadBudget budget;
  const auto t0 = Clock::now();
  PeerBudget peer(budget, t0);
  constexpr std::size_t kFrame = 16 * 1024 + 20;
  double taken = 0;
  for (auto t = t0; t < t0 + 30s; t += 1ms) {
    while (peer.overdrawn_for(t) == Clock::duration::zero()) {
      peer.spend(kFrame, t);
      taken += kFrame;
    }
  }
  EXPECT_LT(2 * taken, 512.0 * 1024 * 1024);
}

TEST(PeerBudgetsTest, APeerKeepsItsBudgetAcrossSessions) {
  PeerBudgets budgets(kBudget);
  const EndpointId a{1}, b{2};
  auto first = budgets.of(a);
  for (int i = 0; i < 25; ++i) first->spend(10);
  first.reset();
  // Many others come and go: the overdrawn one is kept, the full ones are forgotten.
  for (std::uint8_t i = 10; i < 210; ++i) budgets.of(EndpointId{i});
  EXPECT_GT(budgets.of(a)->overdrawn_for(), Clock::duration::zero()) << "a new session does not refill it";
  EXPECT_LT(budgets.kept(), 200u);
  EXPECT_EQ(budgets.of(b), budgets.of(b));
}

}  // namespace
}  // namespace talvex::net

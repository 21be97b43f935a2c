// Friends flood while the disk is short of room, their sessions end and they connect again:
// each time, what their sessions held in memory goes back to the system, but for the texts that
// wait for room, whatever the resident set did meanwhile. The friends run in child processes,
// so that the memory counted is the controller's alone.
#include <cstdio>

#include "flooding_friends.hpp"
#include "floor_fixture.hpp"
#include "talvex/malloc_arenas.hpp"
#include "talvex/sanitizers.hpp"
#include "talvex/testing/resident_memory.hpp"

namespace talvex::app::reconnect_memory {
namespace {

using namespace std::chrono_literals;
using talvex::testing::resident_bytes;
using testing::FloodingFriends;
using testing::run_ui_until;

// The program's malloc settings (desktop/src/main.cpp), for this whole test program: set before
// main, so before any thread has taken an arena of its own.
[[maybe_unused]] const bool kOneArena = (use_one_malloc_arena(), true);

constexpr const char* kFriendsTest = "ReconnectMemoryFriends.FloodUntilTheirInputCloses";
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uint8_t kFirst = 10;

double mib(std::size_t bytes) { return static_cast<double>(bytes) / kMiB; }

class ReconnectMemory : public testing::FloorFixture {
 protected:
  struct Rounds {
    std::vector<std::uint8_t> groups;  // the friends in each group
    int rounds = 1;
    net::GiveBackTimes give_back;
    // Each group comes back as soon as its sessions have ended, while the others flood; the
    // give-back is waited for after the last round only.
    bool back_at_once = false;
  };
  struct Figures {
    std::size_t before = 0;             // before the first round
    std::vector<std::size_t> after;     // after each round's last give-back
    std::size_t waiting = 0;            // what the texts that wait for room may hold
  };

  // Each round, every group floods until each friend's reader has read its share and waits for
  // room; then the groups end one after another, each past the give-back's quiet time.
  Figures flood_and_end(const Rounds& r) {
    std::vector<std::vector<testing::TestPeer>> groups;
    std::vector<std::uint8_t> firsts;  // each group's first friend, as testing::peer numbers it
    std::vector<testing::TestPeer> everyone;
    for (const auto count : r.groups) {
      groups.emplace_back();
      firsts.push_back(static_cast<std::uint8_t>(kFirst + everyone.size()));
      for (std::uint8_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::uint8_t>(kFirst + everyone.size());
        everyone.push_back(testing::peer(n));
        groups.back().push_back(everyone.back());
        add_friend(everyone.back(), "Friend " + std::to_string(n));
      }
    }
    net::EndpointTaskSettings settings;
    settings.redial_after_end = 3600s;  // they dial us; we do not dial back meanwhile
    settings.give_back = r.give_back;
    Figures out;
    // What stays: the texts each friend's reader passed on, which wait in its share.
    out.waiting = everyone.size() * settings.budget.held_bytes;
    Runtime runtime;
    auto network = start_network(runtime, everyone, settings);
    short_of_room();
    const auto ended = [&](const std::vector<testing::TestPeer>& group) {
      for (const auto& f : group) {
        if (auto share = network->budgets->kept_of(f.id); share && share->readers() > 0) return false;
      }
      return true;
    };
    // A give-back asked for after `asked` has ended.
    const auto given_back_since = [&](std::uint64_t asked) {
      return run_ui_until([&] {
        return network->give_back->asked() > asked && network->give_back->done() == network->give_back->asked();
      });
    };
    std::vector<std::unique_ptr<FloodingFriends>> flooding(groups.size());
    out.before = resident_bytes();
    for (int round = 1; round <= r.rounds; ++round) {
      SCOPED_TRACE(round);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        if (flooding[g]) continue;
        flooding[g] = std::make_unique<FloodingFriends>(network->address, firsts[g],
                                                        static_cast<std::uint8_t>(groups[g].size()), kFriendsTest);
        EXPECT_TRUE(flooding[g]->started());
      }
      EXPECT_TRUE(run_ui_until([&] { return room()->waiting() == everyone.size(); }, 120s))
          << room()->waiting() << " wait";
      const std::size_t flooded = resident_bytes();
      const bool last = round == r.rounds;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto asked = network->give_back->asked();
        EXPECT_TRUE(flooding[g]->quit());
        flooding[g].reset();
        EXPECT_TRUE(run_ui_until([&] { return ended(groups[g]); }));
        if (r.back_at_once && !last) {
          flooding[g] = std::make_unique<FloodingFriends>(network->address, firsts[g],
                                                          static_cast<std::uint8_t>(groups[g].size()), kFriendsTest);
          EXPECT_TRUE(flooding[g]->started());
        } else if (!r.back_at_once || g + 1 == groups.size()) {
          EXPECT_TRUE(given_back_since(asked));
        }
      }
      if (::testing::Test::HasFailure()) return out;
      if (r.back_at_once && !last) continue;
      out.after.push_back(resident_bytes());
      std::printf("round %d: %.1f MiB while they flood, %.1f MiB after their sessions ended (%.1f MiB before the first)\n",
                  round, mib(flooded), mib(out.after.back()), mib(out.before));
    }
    return out;
  }
};

TEST_F(ReconnectMemory, WhatFloodingFriendsSessionsHeldGoesBackOnceTheyEnd) {
  if (TALVEX_UNDER_SANITIZER) GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
  // Past the drain of a closed connection on loopback (three probe timeouts, well under 100 ms).
  const auto figures = flood_and_end({{10}, 6, {500ms}});
  ASSERT_EQ(figures.after.size(), 6u);
  for (const auto after : figures.after) {
    EXPECT_LE(after, figures.before + figures.waiting + 6 * kMiB) << mib(after) << " MiB, " << mib(figures.before)
                                                                  << " before";
  }
  EXPECT_LE(figures.after.back(), figures.after.front() + 20 * kMiB);
}

// Two groups end one after the other: the second frees what it held after the first's
// give-back, with the resident set as it was; it goes back too, as much as a trim of its own
// would give back.
TEST_F(ReconnectMemory, TwoGroupsThatEndOneAfterTheOtherBothGoBack) {
  if (TALVEX_UNDER_SANITIZER) GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
  const auto figures = flood_and_end({{10, 10}, 2, {500ms}});
  ASSERT_EQ(figures.after.size(), 2u);
  const auto after = resident_bytes();
  give_back_free_memory();
  const auto trimmed = resident_bytes();
  std::printf("%.1f MiB after the give-back, %.1f MiB after a trim of the test's own\n", mib(after), mib(trimmed));
  EXPECT_LE(after, trimmed + 4 * kMiB) << mib(after) << " MiB, " << mib(trimmed) << " after a trim";
}

// Fifty friends in five groups, each group coming back at once, twenty rounds, with the
// program's give-back times: give-backs fall due while the other groups flood. The resident set after the last round
// beside a trim of the test's own. A benchmark: under the long label only.
TEST_F(ReconnectMemory, DISABLED_FiftyFriendsTwentyRounds) {
  if (TALVEX_UNDER_SANITIZER) GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
  const auto figures = flood_and_end({{10, 10, 10, 10, 10}, 20, {}, true});
  ASSERT_EQ(figures.after.size(), 1u);
  const auto after = resident_bytes();
  give_back_free_memory();
  std::printf("after the last round: %.1f MiB; %.1f MiB after a trim of the test's own; %.1f MiB before the first\n",
              mib(after), mib(resident_bytes()), mib(figures.before));
  EXPECT_LE(after, figures.before + figures.waiting + 6 * kMiB);
}

// The friends of the tests above, which run them in child processes.
TEST(ReconnectMemoryFriends, FloodUntilTheirInputCloses) {
  const char* to = std::getenv(testing::kFloodTo);
  if (!to) GTEST_SKIP() << "run in a child process by ReconnectMemory";
  FloodingFriends::flood_until_input_closes(to);
}

}  // namespace
}  // namespace talvex::app::reconnect_memory

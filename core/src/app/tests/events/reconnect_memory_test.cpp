// Ten friends flood while the disk is short of room, their sessions end and they connect again,
// six times: each time, what their sessions held in memory goes back to the system, but for the
// texts that wait for room. The friends run in a child process, so that the memory counted is
// the controller's alone.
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

double mib(std::size_t bytes) { return static_cast<double>(bytes) / kMiB; }

using ReconnectMemory = testing::FloorFixture;

TEST_F(ReconnectMemory, WhatFloodingFriendsSessionsHeldGoesBackOnceTheyEnd) {
  if (TALVEX_UNDER_SANITIZER) GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
  constexpr std::uint8_t kFriends = 10;
  constexpr std::uint8_t kFirst = 10;
  constexpr int kRounds = 6;
  std::vector<testing::TestPeer> friends;
  for (std::uint8_t i = 0; i < kFriends; ++i) {
    friends.push_back(testing::peer(kFirst + i));
    add_friend(friends.back(), "Friend " + std::to_string(i));
  }
  net::EndpointTaskSettings settings;
  settings.redial_after_end = 3600s;  // they dial us; we do not dial back meanwhile
  // Past the drain of a closed connection on loopback (three probe timeouts, well under 100 ms).
  settings.give_back.quiet = 500ms;
  // What stays: the texts each friend's reader passed on, which wait in its share.
  const std::size_t waiting = kFriends * settings.budget.held_bytes;
  Runtime runtime;
  auto network = start_network(runtime, friends, settings);
  short_of_room();
  const auto ended = [&] {
    for (const auto& f : friends) {
      if (auto share = network->budgets->kept_of(f.id); share && share->readers() > 0) return false;
    }
    return true;
  };
  const std::size_t before = resident_bytes();
  std::vector<std::size_t> after;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    FloodingFriends flooding(network->address, kFirst, kFriends, kFriendsTest);
    ASSERT_TRUE(flooding.started());
    // Each friend's reader has read its share and waits for room; the rest waits at the sender.
    ASSERT_TRUE(run_ui_until([&] { return room()->waiting() == kFriends; })) << room()->waiting() << " wait";
    const std::size_t flooded = resident_bytes();
    const auto given_back = network->give_back->done();
    ASSERT_TRUE(flooding.quit());
    ASSERT_TRUE(run_ui_until(ended));
    ASSERT_TRUE(run_ui_until([&] { return network->give_back->done() > given_back; }));
    after.push_back(resident_bytes());
    std::printf("round %d: %.1f MiB while they flood, %.1f MiB after their sessions ended (%.1f MiB before the first)\n",
                round, mib(flooded), mib(after.back()), mib(before));
    EXPECT_LE(after.back(), before + waiting + 6 * kMiB) << mib(after.back()) << " MiB, " << mib(before) << " before";
  }
  EXPECT_LE(after.back(), after.front() + 20 * kMiB);
}

// The friends of the test above, which runs them in a child process.
TEST(ReconnectMemoryFriends, FloodUntilTheirInputCloses) {
  const char* to = std::getenv(testing::kFloodTo);
  if (!to) GTEST_SKIP() << "run in a child process by ReconnectMemory";
  FloodingFriends::flood_until_input_closes(to);
}

}  // namespace
}  // namespace talvex::app::reconnect_memory

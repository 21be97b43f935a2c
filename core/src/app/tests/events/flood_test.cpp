// A friend's chat flood over a real session into the real endpoint task, pump and store writer:
// the flood waits at its sender, another friend's message gets through while it runs, what
// waits for the UI thread stays bounded, and past its burst the flood is read at its budget's rate.
#include "raw_friend.hpp"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
using testing::FloodFixture;
using testing::RawFriend;
using testing::frame_of;
using testing::run_ui_until;

using FloodTest = FloodFixture;

TEST_F(FloodTest, AFloodWaitsAtItsSenderWhileAnotherFriendsMessageGetsThrough) {
  const auto flood_peer = testing::peer(2);
  const auto other_peer = testing::peer(3);
  add_friend(flood_peer, "Flood");
  add_friend(other_peer, "Other");
  Runtime runtime;
  auto network = start_network(runtime, {flood_peer, other_peer});
  auto& updates = ModelUpdates::of(*state, shared);

  RawFriend flood(runtime, flood_peer);
  RawFriend other(runtime, other_peer);
  flood.greet(network->address);
  other.greet(network->address);
  flood.start_flood();

  // What waits for the UI thread, looked at on each of its turns while the flood runs.
  std::size_t most_waiting = 0;
  auto watch = [&] {
    most_waiting = std::max(most_waiting, updates.waiting_for_ui());
    return true;
  };
  const std::string flooded = "SELECT COUNT(*) FROM messages WHERE " + from(flood);
  ASSERT_TRUE(run_ui_until([&] { return watch() && count(flooded) >= 4000; }));
  const auto stored_before = count("SELECT MAX(id) FROM messages");
  ASSERT_TRUE(other.write(frame_of(net::msg::Chat{77, 1, "through the flood", false})));
  const std::string through = "SELECT MAX(id) FROM messages WHERE msg_id = 77 AND " + from(other);
  ASSERT_TRUE(run_ui_until([&] { return watch() && count(through) > 0; }));
  const auto written_then = flood.written();
  // The flood is still running: the message came through it, not after it.
  ASSERT_TRUE(run_ui_until([&] { return watch() && flood.written() > written_then; }));
  ASSERT_TRUE(flood.stop_flood());

  // Ahead of it only what the flood's session had on its way; the rest waited at the sender.
  const auto ahead = count("SELECT COUNT(*) FROM messages WHERE " + from(flood) + " AND id > " +
                           std::to_string(stored_before) + " AND id < " + std::to_string(count(through)));
  EXPECT_LE(ahead, static_cast<std::int64_t>(2 * net::kSessionCredits));
  EXPECT_LE(most_waiting, 2 * net::kSessionCredits);

  // Every message acknowledged is stored, once.
  ASSERT_FALSE(flood.acked().empty());
  EXPECT_EQ(acked_not_stored_once(flood), 0u) << "of " << flood.acked().size() << " acknowledged";
}

// The budget's refill is made slow here, so that a few seconds of flood are many times its
// burst: the store takes the burst at once and then no more than the rate allows.
TEST_F(FloodTest, PastItsBurstAFloodIsStoredAtTheBudgetsRate) {
  const auto flood_peer = testing::peer(2);
  const auto other_peer = testing::peer(3);
  add_friend(flood_peer, "Flood");
  add_friend(other_peer, "Other");
  net::EndpointTaskSettings settings;
  settings.budget = net::ReadBudget{64 * 1024, 200, 256 * 1024, 300};
  Runtime runtime;
  auto network = start_network(runtime, {flood_peer, other_peer}, settings);

  RawFriend flood(runtime, flood_peer);
  RawFriend other(runtime, other_peer);
  other.greet(network->address);
  const auto started = std::chrono::steady_clock::now();
  flood.greet(network->address);
  flood.start_flood(200);
  // Taken at most: the burst, the rate since the session began, and the one frame that
  // overdraws the budget. Both limits count the Hello.
  const auto allowed = [&](const net::ReadBudget& b, double frame_bytes) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return std::min(b.burst_frames + seconds * b.frames_per_second,
                    (b.burst_bytes + seconds * b.bytes_per_second) / frame_bytes) + 1;
  };
  const double frame_bytes = static_cast<double>(frame_of(net::msg::Chat{1, 1, std::string(200, 'f'), false}).size());
  const std::string flooded = "SELECT COUNT(*) FROM messages WHERE " + from(flood);
  double most_over = 0;
  ASSERT_TRUE(run_ui_until([&] {
    const auto stored = static_cast<double>(count(flooded));
    most_over = std::max(most_over, stored - allowed(settings.budget, frame_bytes));
    return stored >= 900;
  }));
  EXPECT_LE(most_over, 0.0) << "stored faster than the budget allows";
  ASSERT_TRUE(other.write(frame_of(net::msg::Chat{77, 1, "through the flood", false})));
  ASSERT_TRUE(run_ui_until([&] { return count("SELECT COUNT(*) FROM messages WHERE msg_id = 77 AND " + from(other)) == 1; }));
  // The flood runs on to the end: its last write would wait for the slow budget.
  ASSERT_FALSE(flood.acked().empty());
  EXPECT_EQ(acked_not_stored_once(flood), 0u) << "of " << flood.acked().size() << " acknowledged";
}

}  // namespace
}  // namespace talvex::app

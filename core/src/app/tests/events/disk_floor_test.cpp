// The store on a small disk of its own: a friend's flood stops at the disk's floor and waits at
// its sender, the user's own message still goes, the user is told why, and once room comes back
// the flood arrives whole.
#include <fcntl.h>
#include <unistd.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

#include "raw_friend.hpp"
#include "talvex/app/events/disk_floor.hpp"
#include "talvex/app/events/disk_notice.hpp"
#include "talvex/log.hpp"
#include "talvex/net/session_credit.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
using testing::RawFriend;
using testing::run_ui_until;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kDiskBytes = 48 * kMiB;
// A floor of a third of the disk, read again quickly: the test waits for room to come back.
const DiskFloorSettings kFloor{16 * kMiB, 0.0, 2 * kMiB, 50ms};

fs::path made(const fs::path& folder) {
  fs::create_directory(folder);
  return folder;
}

// Made before the store is opened on it.
struct OnSmallDisk {
  talvex::testing::TempDir disk_dir;
  talvex::testing::SmallDiskHere disk{made(disk_dir.path() / "disk"), kDiskBytes};
};

class DiskFloorTest : public OnSmallDisk, public testing::FloodFixture {
 protected:
  DiskFloorTest() : FloodFixture(disk.path() / "talvex.sqlite") {}
  void SetUp() override {
    if (disk.mounted()) return;
    if (::geteuid() == 0) FAIL() << "root, and yet no small tmpfs could be mounted";
    GTEST_SKIP() << "no mount namespace for a small tmpfs here: not root";
  }
  std::uint64_t free_bytes() { return disk_space_of(disk.path())->free; }
  std::uint64_t log_bytes() { return fs::file_size(disk.path() / "talvex.sqlite-wal"); }
  // Takes all but about `left` of the free space; with 0, every page of it.
  void fill_leaving(std::uint64_t left) {
    const auto free = free_bytes();
    ASSERT_GT(free, left);
    const int fd = ::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'x');
    std::uint64_t written = 0;
    while (written + page.size() <= free - left && ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
      written += page.size();
    }
    ::close(fd);
  }
};

TEST_F(DiskFloorTest, AFloodStopsAtTheFloorAndArrivesOnceThereIsRoom) {
  const auto flood_peer = testing::peer(2);
  const auto other_peer = testing::peer(3);
  add_friend(flood_peer, "Flood");
  add_friend(other_peer, "Other");
  Runtime runtime;
  auto network = start_network(runtime, {flood_peer, other_peer});
  auto& updates = ModelUpdates::of(*state, shared);
  const auto room = updates.writer()->store_room();
  // The small disk is under the program's own floor from the start: the user is told at once.
  ASSERT_TRUE(run_ui_until([&] { return state->toast_text() == room_low_text(); }));
  EXPECT_FALSE(room->is_open());
  updates.writer()->use_floor(kFloor);
  ASSERT_TRUE(run_ui_until([&] { return room->is_open(); }));
  state->set_toast_text({});
  RawFriend flood(runtime, flood_peer);
  RawFriend other(runtime, other_peer);
  other.greet(network->address);
  flood.greet(network->address);
  fill_leaving(kFloor.least + 6 * kMiB);

  flood.start_flood();
  const std::string flooded = "SELECT COUNT(*) FROM messages WHERE " + from(flood);
  ASSERT_TRUE(run_ui_until([&] { return state->toast_text() == room_low_text(); }))
      << count(flooded) << " stored, " << free_bytes() << " bytes free";
  EXPECT_FALSE(room->is_open());
  state->set_toast_text({});
  // What the sessions had passed on when the room closed is still stored, and no more: at most
  // a session's credits of messages on their way, some of which may come in later still.
  updates.settle();
  const auto stopped_at = count(flooded);
  const auto on_their_way = stopped_at + static_cast<std::int64_t>(net::kSessionCredits);
  EXPECT_GT(stopped_at, 0);
  // The space is looked at after each batch, but the log is copied into the file on a thread of
  // its own: a copy that lands after the last look (at the first checkpoint, a whole log's
  // worth) goes past the floor unseen. The log only grows here, so whatever came past the floor
  // is in it once, and at most once more in the file.
  EXPECT_GE(free_bytes() + 2 * log_bytes(), kFloor.least) << "far past the floor";
  EXPECT_EQ(acked_not_stored_once(flood), 0u);

  // The user's own message still has the room below the floor.
  const std::string own = "sent below the floor";
  updates.write(store_job::Own{other.id(), net::msg::Chat{501, 1, own, false}});
  ASSERT_TRUE(run_ui_until([&] {
    const auto chats = other.chats();
    return std::find(chats.begin(), chats.end(), own) != chats.end();
  }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE is_self = 1 AND msg_id = 501"), 1);
  updates.settle();
  EXPECT_LE(count(flooded), on_their_way) << "the flood waited at its sender";
  EXPECT_EQ(state->toast_text(), QString()) << "told once";

  // Room comes back: the flood is read on, and what it wrote arrives, each message once. It is
  // stopped at the first sign, before it fills the disk to the floor again.
  fs::remove(disk.path() / "filler");
  ASSERT_TRUE(run_ui_until([&] { return count(flooded) > stopped_at; }));
  ASSERT_TRUE(flood.stop_flood());
  const auto written = static_cast<std::int64_t>(flood.written());
  ASSERT_TRUE(run_ui_until([&] { return count(flooded) == written; }));
  const auto stored = stored_ids(flood);
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(written));
  EXPECT_EQ(stored.rbegin()->first, flood.written());
  EXPECT_EQ(acked_not_stored_once(flood), 0u);
}

// The disk is full to the last byte: each batch of a friend's messages fails to commit, and
// the log says so a few times, however many batches fail.
TEST_F(DiskFloorTest, OnAFullDiskTheFailedCommitsAreLoggedAFewTimes) {
  const auto flood_peer = testing::peer(2);
  add_friend(flood_peer, "Flood");
  auto& updates = ModelUpdates::of(*state, shared);
  updates.settle();
  auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
  const auto core = log::get("talvex_core");
  core->sinks().push_back(lines);
  fill_leaving(0);
  // Each batch larger than the store's log so far, which a batch may use again.
  constexpr int kBatches = 40;
  constexpr int kEach = 32;
  for (int i = 1; i <= kBatches; ++i) {
    for (int j = 0; j < kEach; ++j) {
      updates.write(store_job::Incoming{flood_peer.id, 1, std::string(8000, 'f'), static_cast<std::uint64_t>(i * 100 + j)});
    }
    updates.settle();
  }
  core->sinks().pop_back();
  const auto written = lines->last_formatted();
  const auto commits = std::count_if(written.begin(), written.end(), [](const std::string& line) {
    return line.find("the commit failed") != std::string::npos;
  });
  EXPECT_GE(commits, 1);
  EXPECT_LE(commits, 5);
  EXPECT_LT(written.size(), static_cast<std::size_t>(kBatches)) << "a line or more for each batch";
  const auto stored = count("SELECT COUNT(*) FROM messages WHERE is_self = 0");
  EXPECT_LT(stored, kBatches * kEach / 2) << "the disk was not full";
  EXPECT_EQ(testing::sends(sent()).size(), static_cast<std::size_t>(stored)) << "only what is stored is acknowledged";

  fs::remove(disk.path() / "filler");
  updates.write(store_job::Incoming{flood_peer.id, 1, "room again", 7});
  updates.settle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE is_self = 0"), stored + 1);
}

}  // namespace
}  // namespace talvex::app

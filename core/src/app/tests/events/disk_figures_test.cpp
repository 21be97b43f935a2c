// The floor against the figures of disks people have: it keeps back a few hundred MiB on any
// disk with room, a tenth of a small one, nothing on one that tells no size, and a friend's
// messages come in on each of them.
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>

#include "disk_figures.hpp"
#include "raw_friend.hpp"
#include "talvex/app/events/disk_floor.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/testing/temp_dir.hpp"

// Named: its tests share a unit with the other floor tests.
namespace talvex::app::disk_figures {
namespace {

using testing::RawFriend;
using testing::frame_of;
using testing::run_ui_until;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = kMiB << 10;
constexpr std::uint64_t kTB = 1000ull * 1000 * 1000 * 1000;

using testing::bytes;
using testing::figures;

TEST(DiskFloorFigures, KeepsBackAFewHundredMiBOnAnyDiskAndATenthOfASmallOne) {
  struct Case {
    const char* disk;
    std::uint64_t total;
    std::uint64_t free;
    std::uint64_t kept;
    bool below;
  };
  const Case cases[] = {
      {"2 TB, 1.5 GiB free", 2 * kTB, 3 * kGiB / 2, 256 * kMiB, false},
      {"100 GiB, 1.5 GiB free", 100 * kGiB, 3 * kGiB / 2, 256 * kMiB, false},
      {"256 GiB, 300 MiB free", 256 * kGiB, 300 * kMiB, 256 * kMiB, false},
      {"16 GiB, 300 MiB free", 16 * kGiB, 300 * kMiB, 256 * kMiB, false},
      {"16 GiB, 255 MiB free", 16 * kGiB, 255 * kMiB, 256 * kMiB, true},
      {"2 TB, 255 MiB free", 2 * kTB, 255 * kMiB, 256 * kMiB, true},
      {"1 GiB, 150 MiB free", kGiB, 150 * kMiB, kGiB / 10, false},
      {"1 GiB, 100 MiB free", kGiB, 100 * kMiB, kGiB / 10, true},
      {"100 MiB, 20 MiB free", 100 * kMiB, 20 * kMiB, 10 * kMiB, false},
      {"no size, as a ramfs or FUSE tells", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    auto room = std::make_shared<net::StoreRoom>();
    DiskFloor floor("/", room);
    DiskFloorSettings settings;
    settings.stat = figures(c.total, bytes(c.free));
    floor.use(settings);
    if (c.total > 0) {
      EXPECT_NEAR(static_cast<double>(floor.floor_of(c.total)), static_cast<double>(c.kept), 1.0);
    }
    EXPECT_EQ(floor.check(), c.below ? DiskFloor::Crossed::below : DiskFloor::Crossed::no);
    EXPECT_EQ(floor.below(), c.below);
    EXPECT_EQ(room->is_open(), !c.below);
  }
}

// Under the floor, room that comes back a little above it opens the store again; what frees
// less does not.
TEST(DiskFloorFigures, ReadingResumesALittleAboveTheFloor) {
  struct Case {
    const char* disk;
    std::uint64_t total;
    std::uint64_t low;
    std::uint64_t not_yet;
    std::uint64_t back;
  };
  const Case cases[] = {
      {"16 GiB", 16 * kGiB, 200 * kMiB, 287 * kMiB, 288 * kMiB},
      {"2 TB", 2 * kTB, 0, 287 * kMiB, 288 * kMiB},
      // A floor of 102.4 MiB, read again from 115.2 MiB.
      {"1 GiB", kGiB, 90 * kMiB, 115 * kMiB, 116 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    auto room = std::make_shared<net::StoreRoom>();
    DiskFloor floor("/", room);
    const auto free = bytes(c.low);
    DiskFloorSettings settings;
    settings.stat = figures(c.total, free);
    floor.use(settings);
    ASSERT_EQ(floor.check(), DiskFloor::Crossed::below);
    *free = c.not_yet;
    EXPECT_EQ(floor.check(), DiskFloor::Crossed::no);
    EXPECT_FALSE(room->is_open());
    *free = c.back;
    EXPECT_EQ(floor.check(), DiskFloor::Crossed::above);
    EXPECT_TRUE(room->is_open());
  }
}

// Short of room the floor asks for room first, at most once a recheck, and looks again: room
// made keeps the floor open or opens it; none made closes it as before. With room it asks nothing.
TEST(DiskFloorFigures, ShortOfRoomItAsksForRoomOnceARecheckAndLooksAgain) {
  struct Case {
    const char* what;
    bool below;                // before the look
    std::uint64_t free;        // at the look
    std::uint64_t made;        // free once room is made
    int asked;                 // times room is asked for
    DiskFloor::Crossed crossed;
  };
  // A 16 GiB disk: a floor of 256 MiB, read again from 288 MiB.
  const Case cases[] = {
      {"room", false, 300 * kMiB, 300 * kMiB, 0, DiskFloor::Crossed::no},
      {"under the floor, room made", false, 250 * kMiB, 260 * kMiB, 1, DiskFloor::Crossed::no},
      {"under the floor, none made", false, 250 * kMiB, 250 * kMiB, 1, DiskFloor::Crossed::below},
      {"below, room made", true, 250 * kMiB, 290 * kMiB, 1, DiskFloor::Crossed::above},
      {"below, too little made", true, 250 * kMiB, 280 * kMiB, 1, DiskFloor::Crossed::no},
      {"below, back by itself", true, 290 * kMiB, 290 * kMiB, 0, DiskFloor::Crossed::above},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto room = std::make_shared<net::StoreRoom>();
    DiskFloor floor("/", room);
    const auto free = bytes(c.below ? 0 : c.free);
    DiskFloorSettings settings;
    settings.stat = figures(16 * kGiB, free);
    settings.recheck = std::chrono::hours(1);
    floor.use(settings);
    if (c.below) {
      ASSERT_EQ(floor.check(), DiskFloor::Crossed::below);
      *free = c.free;
    }
    int asked = 0;
    const auto make_room = [&] {
      ++asked;
      *free = c.made;
    };
    EXPECT_EQ(floor.check(make_room), c.crossed);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(room->is_open(), !floor.below());
    if (c.asked == 1) {
      // Short of room again within the recheck: not asked again.
      *free = 200 * kMiB;
      floor.check(make_room);
      EXPECT_EQ(asked, 1);
    }
  }
}

// A controller whose floor reads the figures `stat` gives, with a friend who writes.
class FriendWrites : public testing::FloodFixture {
 protected:
  using FloodFixture::FloodFixture;
  // Counts the floor's looks; ready once it has looked with `stat`.
  void floor_reads(const StatFs& stat) {
    DiskFloorSettings settings;
    settings.stat = [stat, looks = looks_](const char* path, struct statvfs* out) {
      ++*looks;
      return stat(path, out);
    };
    ModelUpdates::of(*state, shared).writer()->use_floor(settings);
    ASSERT_TRUE(run_ui_until([&] { return *looks_ > 0; }));
  }
  int looks() const { return *looks_; }
  // The friend's `n` chats, in one write, arrive.
  void chats_arrive(int n) {
    const auto friend_peer = testing::peer(2);
    add_friend(friend_peer, "Friend");
    Runtime runtime;
    auto network = start_network(runtime, {friend_peer});
    RawFriend writer(runtime, friend_peer);
    writer.greet(network->address);
    std::vector<std::uint8_t> chats;
    for (int i = 1; i <= n; ++i) {
      const auto frame = frame_of(net::msg::Chat{static_cast<std::uint64_t>(i), 1, "message " + std::to_string(i), false});
      chats.insert(chats.end(), frame.begin(), frame.end());
    }
    const int looked = looks();
    ASSERT_TRUE(writer.write(chats));
    const std::string stored = "SELECT COUNT(*) FROM messages WHERE " + from(writer);
    ASSERT_TRUE(run_ui_until([&] { return count(stored) == n; })) << count(stored) << " of " << n << " stored";
    ASSERT_TRUE(run_ui_until([&] { return writer.acked().size() == static_cast<std::size_t>(n); }));
    EXPECT_EQ(acked_not_stored_once(writer), 0u);
    // The look follows the batch's acknowledgements, which may reach the friend first.
    EXPECT_TRUE(run_ui_until([&] { return looks() > looked; })) << "the floor looked at the disk after the friend's messages";
    EXPECT_TRUE(ModelUpdates::of(*state, shared).writer()->store_room()->is_open());
    EXPECT_FALSE(state->room_low());
  }

 private:
  std::shared_ptr<std::atomic<int>> looks_ = std::make_shared<std::atomic<int>>();
};

TEST_F(FriendWrites, OnA100GiBDiskWith1point5GiBFreeAFriendsMessagesArrive) {
  floor_reads(figures(100 * kGiB, bytes(3 * kGiB / 2)));
  chats_arrive(200);
}

// Made before the store is opened on it.
struct OnRamDisk {
  talvex::testing::TempDir dir;
  talvex::testing::DiskHere disk{[&] {
                                   fs::create_directory(dir.path() / "ram");
                                   return dir.path() / "ram";
                                 }(), "ramfs"};
};

// A ramfs says it has no blocks and none free, however much it takes.
class OnRamDiskFriendWrites : public OnRamDisk, public FriendWrites {
 protected:
  OnRamDiskFriendWrites() : FriendWrites(disk.path() / "talvex.sqlite") {}
  void SetUp() override {
    if (disk.mounted()) return;
    if (::geteuid() == 0) FAIL() << "root, and yet no ramfs could be mounted";
    GTEST_SKIP() << "no mount namespace for a ramfs here: not root";
  }
};

TEST_F(OnRamDiskFriendWrites, OnADiskThatTellsNoSizeAFriendsMessagesArrive) {
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(disk.path().c_str(), &fs), 0);
  ASSERT_EQ(fs.f_blocks, 0u);
  ASSERT_EQ(fs.f_bavail, 0u);
  floor_reads(::statvfs);
  chats_arrive(200);
}

}  // namespace
}  // namespace talvex::app::disk_figures

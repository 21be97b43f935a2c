// The kept changes in their two places: the file beside the store and, once it refuses, the
// runtime folder's; the marks the store commits of what it holds, which a later opening leaves
// out; and the runtime folder the user's own, or none. Under a btrfs quota group, which refuses
// even a write in place into room taken in advance, the changes are kept all the same.
#include <sys/stat.h>

#include <fstream>

#include "fixture.hpp"
#include "talvex/storage/pending_changes.hpp"
#include "talvex/testing/btrfs_quota.hpp"

namespace talvex::storage::kept_places {
namespace {

namespace fs = std::filesystem;
using Record = std::vector<std::uint8_t>;

Record record_of(std::size_t bytes, std::uint8_t fill) { return Record(bytes, fill); }

// Room for three records of 100 bytes in a file.
constexpr std::size_t kSmallRoom = kPendingHeaderBytes + 3 * (kPendingRecordOverhead + 100) + 4;

class PendingChangesTest : public ::testing::Test {
 protected:
  PendingChangesTest() { fs::permissions(runtime.path(), fs::perms::owner_all); }
  PendingChanges opened(std::size_t room = kPendingRoom, bool with_runtime = true) {
    return PendingChanges::open(db, testing::store_file(dir),
                                with_runtime ? std::optional(runtime.path()) : std::nullopt, room);
  }
  // The records a later run finds, in their order.
  std::vector<Record> found(std::size_t room = kPendingRoom) {
    auto records = opened(room).untaken();
    EXPECT_TRUE(records) << (records ? "" : records.error().full());
    std::vector<Record> out;
    if (records) {
      for (auto& r : *records) out.push_back(std::move(r.bytes));
    }
    return out;
  }
  std::vector<fs::path> runtime_files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(runtime.path())) out.push_back(entry.path());
    return out;
  }
  testing::TempDir dir;
  testing::TempDir runtime;
  Connection db = testing::open_store(dir);
};

TEST_F(PendingChangesTest, WhatTheStoresFileRefusesGoesToTheRuntimeFolderAndComesBackAfterTheOthers) {
  std::vector<Record> written;
  {
    auto changes = opened(kSmallRoom);
    for (std::uint8_t i = 1; i <= 5; ++i) {
      written.push_back(record_of(100, i));
      auto spot = changes.append(written.back());
      ASSERT_TRUE(spot) << spot.error().full();
      EXPECT_EQ(spot->place, i <= 3 ? PendingPlace::store : PendingPlace::runtime) << int{i};
    }
    ASSERT_TRUE(changes.sync());
  }
  ASSERT_EQ(runtime_files().size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(runtime_files()[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(found(kSmallRoom), written);
  {
    auto changes = opened(kSmallRoom);
    EXPECT_EQ(changes.records(), 5u);
    // After the runtime folder's, though the store's file has room again.
    ASSERT_TRUE(changes.clear(db));
    EXPECT_TRUE(runtime_files().empty()) << "the runtime folder's file goes at the clearing";
    EXPECT_EQ(changes.records(), 0u);
  }
  EXPECT_EQ(found(kSmallRoom), std::vector<Record>{});
}

TEST_F(PendingChangesTest, WithoutARuntimeFolderWhatTheStoresFileRefusesIsNotKept) {
  auto changes = opened(kSmallRoom, false);
  for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(changes.append(record_of(100, i)));
  EXPECT_FALSE(changes.append(record_of(100, 4)));
  EXPECT_TRUE(runtime_files().empty());
}

TEST_F(PendingChangesTest, StoresInOtherFoldersHaveRuntimeFilesOfTheirOwn) {
  testing::TempDir other;
  auto mine = opened(kSmallRoom);
  auto theirs = PendingChanges::open(db, testing::store_file(other), runtime.path(), kSmallRoom);
  for (std::uint8_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(mine.append(record_of(100, i)));
    ASSERT_TRUE(theirs.append(record_of(100, i)));
  }
  EXPECT_EQ(runtime_files().size(), 2u);
}

// What the store notes in a transaction that commits is left out at the next opening; what a
// rolled back one noted, or a mark of a generation cleared since, leaves nothing out.
TEST_F(PendingChangesTest, TheRecordsTheStoreMarksAsHeldAreLeftOut) {
  enum class Then { committed, rolled_back, cleared };
  for (const Then then : {Then::committed, Then::rolled_back, Then::cleared}) {
    SCOPED_TRACE(static_cast<int>(then));
    fs::remove(testing::store_file(dir).string() + "-pending");
    for (const auto& f : runtime_files()) fs::remove(f);
    {
      auto changes = opened(kSmallRoom);
      std::vector<PendingSpot> spots;
      for (std::uint8_t i = 1; i <= 5; ++i) spots.push_back(*changes.append(record_of(100, i)));
      // The first of the store's and the first of the runtime folder's.
      const std::vector<PendingSpot> written{spots[0], spots[1], spots[3]};
      const auto marks = changes.marks_with(written);
      ASSERT_EQ(marks.size(), 2u);
      {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(save_pending_marks(db, marks));
        // Rolled back as it goes, uncommitted.
        if (then != Then::rolled_back) {
          ASSERT_TRUE(tx->commit());
          changes.taken(marks);
          EXPECT_TRUE(changes.marks_with(written).empty()) << "nothing moves twice";
        }
      }
      if (then == Then::cleared) {
        ASSERT_TRUE(changes.clear(db));
        ASSERT_TRUE(changes.append(record_of(100, 9)));
      }
    }
    auto records = opened(kSmallRoom).untaken();
    ASSERT_TRUE(records);
    std::vector<std::uint8_t> fills;
    for (const auto& r : *records) fills.push_back(r.bytes[0]);
    switch (then) {
      case Then::committed:
        EXPECT_EQ(fills, (std::vector<std::uint8_t>{3, 5}));
        break;
      case Then::rolled_back:
        EXPECT_EQ(fills, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
        break;
      case Then::cleared:
        EXPECT_EQ(fills, (std::vector<std::uint8_t>{9}));
        break;
    }
  }
}

TEST(RuntimeFolder, IsTheUsersOwnOrNone) {
  testing::TempDir dir;
  const auto folder = dir.path() / "run";
  fs::create_directory(folder);
  std::ofstream(dir.path() / "file") << "";
  struct Case {
    const char* what;
    std::optional<std::string> value;
    fs::perms perms;
    bool used;
  };
  for (const Case& c : {Case{"unset", std::nullopt, fs::perms::owner_all, false},
                        Case{"relative", std::string("run"), fs::perms::owner_all, false},
                        Case{"a file", (dir.path() / "file").string(), fs::perms::owner_all, false},
                        Case{"others may enter", folder.string(), fs::perms::owner_all | fs::perms::others_exec, false},
                        Case{"the user's alone", folder.string(), fs::perms::owner_all, true}}) {
    SCOPED_TRACE(c.what);
    fs::permissions(folder, c.perms);
    testing::ScopedEnv env("XDG_RUNTIME_DIR", c.value);
    const auto found = runtime_folder();
    EXPECT_EQ(found.has_value(), c.used);
    if (c.used && found) {
      EXPECT_EQ(*found, folder);
    }
  }
}

// A quota group that refuses every write: what is kept while it does comes back at the next
// opening, wherever it lies.
TEST_F(PendingChangesTest, UnderAFullBtrfsQuotaGroupTheChangesAreKept) {
  const auto folder = dir.path() / "btrfs";
  fs::create_directory(folder);
  talvex::testing::BtrfsQuota quota(folder, 16 << 20);
  if (!quota.made()) GTEST_SKIP() << "no btrfs quota group here: " << quota.why_not();
  const auto store = quota.path() / kDbFileName;
  std::vector<Record> written;
  {
    auto db = open_db_at(store);
    ASSERT_TRUE(db);
    auto changes = PendingChanges::open(*db, store, runtime.path());
    ASSERT_TRUE(quota.fill()) << "the quota refuses";
    std::ofstream(quota.path() / "more") << std::string(4096, 'x');
    std::error_code none;
    const auto more = fs::file_size(quota.path() / "more", none);
    EXPECT_TRUE(none || more == 0) << "the quota is full";
    for (std::uint8_t i = 1; i <= 20; ++i) {
      written.push_back(record_of(100, i));
      ASSERT_TRUE(changes.append(written.back()));
    }
    ASSERT_TRUE(changes.sync());
  }
  ASSERT_TRUE(quota.lift());
  auto db = open_db_at(store);
  ASSERT_TRUE(db);
  auto records = PendingChanges::open(*db, store, runtime.path()).untaken();
  ASSERT_TRUE(records);
  std::vector<Record> back;
  for (auto& r : *records) back.push_back(std::move(r.bytes));
  EXPECT_EQ(back, written);
}

}  // namespace
}  // namespace talvex::storage::kept_places

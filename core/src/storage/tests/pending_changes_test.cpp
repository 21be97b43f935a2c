// The kept changes in their two places: the file beside the store and, once it refuses, the
// runtime folder's; the marks the store commits of what it holds, which a later opening leaves
// out; and the runtime folder the user's own, or none. Under a btrfs quota group, which refuses
// even a write in place into room taken in advance, the changes are kept all the same.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "fixture.hpp"
#include "talvex/storage/pending_changes.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/testing/btrfs_quota.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/testing/small_disk.hpp"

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
  // Records kept in `place`: the file beside the store cannot be had (a folder has its name) for
  // the runtime folder's.
  void keep_in(PendingPlace place) {
    if (place == PendingPlace::runtime) fs::create_directory(testing::store_file(dir).string() + "-pending");
  }
  fs::path file_in(PendingPlace place) const {
    if (place == PendingPlace::store) return testing::store_file(dir).string() + "-pending";
    const auto files = runtime_files();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files[0];
  }
  // Appends `fills` in `place`, each record 100 bytes of its fill.
  std::vector<PendingSpot> append(PendingChanges& changes, PendingPlace place, std::vector<std::uint8_t> fills) {
    std::vector<PendingSpot> out;
    for (const auto fill : fills) {
      auto spot = changes.append(record_of(100, fill));
      EXPECT_TRUE(spot) << (spot ? "" : spot.error().full());
      if (!spot) return out;
      EXPECT_EQ(spot->place, place);
      out.push_back(*spot);
    }
    EXPECT_TRUE(changes.sync());
    return out;
  }
  // The store takes the records at `spots`, as the commit that writes them does.
  void take(PendingChanges& changes, const std::vector<PendingSpot>& spots) {
    const auto marks = changes.marks_with(spots);
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(save_pending_marks(db, marks));
    ASSERT_TRUE(tx->commit());
    changes.taken(marks);
  }
  // The fills of the records a later run applies.
  std::vector<std::uint8_t> applied() {
    auto records = opened().untaken();
    EXPECT_TRUE(records) << (records ? "" : records.error().full());
    std::vector<std::uint8_t> fills;
    if (records) {
      for (const auto& r : *records) fills.push_back(r.bytes[0]);
    }
    return fills;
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

std::size_t lines_with(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

const PendingPlace kPlaces[] = {PendingPlace::store, PendingPlace::runtime};
const char* name_of(PendingPlace place) { return place == PendingPlace::store ? "beside the store" : "runtime folder"; }

// A spell of failed writes kept in G1 is written and cleared; a second one, G2, too; a copy of
// the G1 file is put back (a restored backup, a synced folder): it applies nothing, one line says
// so, and it is begun anew, so that the next opening says nothing.
TEST_F(PendingChangesTest, ACopyOfAnOlderGenerationPutBackAppliesNothing) {
  for (const auto place : kPlaces) {
    SCOPED_TRACE(name_of(place));
    fs::remove_all(testing::store_file(dir).string() + "-pending");
    for (const auto& f : runtime_files()) fs::remove(f);
    keep_in(place);
    const auto copy = dir.path() / "g1-copy";
    fs::path put_back;
    {
      auto changes = opened();
      take(changes, append(changes, place, {1, 2}));
      put_back = file_in(place);
      fs::copy_file(put_back, copy, fs::copy_options::overwrite_existing);
      ASSERT_TRUE(changes.clear(db));
    }
    {
      auto changes = opened();
      take(changes, append(changes, place, {3}));
      ASSERT_TRUE(changes.clear(db));
    }
    fs::copy_file(copy, put_back, fs::copy_options::overwrite_existing);
    {
      testing::LogCapture log;
      auto changes = opened();
      EXPECT_EQ(changes.records(), 0u);
      auto records = changes.untaken();
      ASSERT_TRUE(records);
      EXPECT_TRUE(records->empty());
      EXPECT_EQ(lines_with(log.text(), "of a spell of failed writes"), 1u) << log.text();
      EXPECT_NE(log.text().find(put_back.string() + " holds 2 kept change(s) of a spell of failed writes the store "
                                                    "has written since (generation 1, the store's last 2): none applied"),
                std::string::npos)
          << log.text();
    }
    testing::LogCapture again;
    EXPECT_EQ(applied(), std::vector<std::uint8_t>{});
    EXPECT_EQ(lines_with(again.text(), "of a spell of failed writes"), 0u) << "said once";
    if (place == PendingPlace::runtime) {
      EXPECT_TRUE(runtime_files().empty());
    }
  }
}

// As an earlier build wrote it: a header with no order after its generation.
void strip_order(const fs::path& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(40);
  for (int i = 0; i < 16; ++i) f.put('\0');
}

std::string generation_hex(const fs::path& file) {
  const auto bytes = talvex::testing::read_file(file);
  std::string out;
  for (std::size_t i = 16; i < 32; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", bytes.at(i));
    out += two;
  }
  return out;
}

std::string key_of(const char* what, PendingPlace place) {
  return std::string(what) + (place == PendingPlace::store ? ":store" : ":runtime");
}

// Where a generation's skip would skip wrongly, and where it must not apply: what a later
// opening applies, in each place.
TEST_F(PendingChangesTest, WhatALaterOpeningAppliesOfEachGeneration) {
  struct Case {
    const char* what;
    std::function<void(PendingPlace)> make;
    std::vector<std::uint8_t> applied;
  };
  // A spell of failed writes written and cleared.
  const auto written = [this](PendingPlace place, std::uint8_t fill) {
    auto changes = opened();
    take(changes, append(changes, place, {fill}));
    ASSERT_TRUE(changes.clear(db));
  };
  const std::vector<Case> cases{
      {"the mark's own generation, its first record taken",
       [&](PendingPlace place) {
         auto changes = opened();
         const auto spots = append(changes, place, {1, 2, 3});
         take(changes, {spots[0]});
       },
       {2, 3}},
      {"the spell after a written one, not yet taken",
       [&](PendingPlace place) {
         written(place, 1);
         auto changes = opened();
         append(changes, place, {2});
       },
       {2}},
      {"a file made anew after two written spells",
       [&](PendingPlace place) {
         written(place, 1);
         written(place, 2);
         if (place == PendingPlace::store) fs::remove(file_in(place));
         auto changes = opened();
         append(changes, place, {3});
       },
       {3}},
      {"a spell cleared with none of it taken (dropped by later changes), put back",
       [&](PendingPlace place) {
         const auto copy = dir.path() / "copy";
         fs::path where;
         {
           auto changes = opened();
           append(changes, place, {1});
           where = file_in(place);
           fs::copy_file(where, copy, fs::copy_options::overwrite_existing);
           ASSERT_TRUE(changes.clear(db));
         }
         fs::copy_file(copy, where, fs::copy_options::overwrite_existing);
       },
       {}},
      {"an earlier build's file, its mark naming it",
       [&](PendingPlace place) {
         {
           auto changes = opened();
           append(changes, place, {1, 2});
         }
         strip_order(file_in(place));
         ASSERT_TRUE(set_setting(db, key_of("pending_taken", place), generation_hex(file_in(place)) + " 1"));
       },
       {2}},
      {"an earlier build's file, its mark naming another, a later build's order taken",
       [&](PendingPlace place) {
         written(place, 1);
         {
           auto changes = opened();
           append(changes, place, {2, 3});
         }
         strip_order(file_in(place));
       },
       {2, 3}},
  };
  for (const auto place : kPlaces) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(place)) + ": " + c.what);
      fs::remove_all(testing::store_file(dir).string() + "-pending");
      for (const auto& f : runtime_files()) fs::remove(f);
      ASSERT_TRUE(db.exec("DELETE FROM me WHERE key LIKE 'pending_%'"));
      keep_in(place);
      c.make(place);
      EXPECT_EQ(applied(), c.applied);
    }
  }
}

// The runtime folder's file (memory, on a desktop) is there only while it holds a record.
TEST_F(PendingChangesTest, TheRuntimeFoldersFileIsThereWhileItHoldsARecord) {
  struct Case {
    const char* what;
    std::function<void()> run;
    bool left;
  };
  const std::vector<Case> cases{
      {"cleared",
       [&] {
         auto changes = opened();
         append(changes, PendingPlace::runtime, {1, 2});
         ASSERT_TRUE(changes.clear(db));
       },
       false},
      {"a quit after the one record it was made for was refused",
       [&] {
         auto changes = opened();
         EXPECT_FALSE(changes.append(Record(2 * kPendingRoom, 1)));
       },
       false},
      {"an earlier run's that holds nothing, opened",
       [&] {
         fs::path name;  // the store's
         {
           auto changes = opened();
           append(changes, PendingPlace::runtime, {1});
           name = file_in(PendingPlace::runtime);
           ASSERT_TRUE(changes.clear(db));
         }
         // Of a generation the store has not taken: made, then a kill before its record.
         ASSERT_TRUE(PendingFile::open(name, kPendingRoom, 100));
         ASSERT_EQ(runtime_files().size(), 1u);
         (void)opened();
       },
       false},
      {"a quit while it holds records",
       [&] {
         auto changes = opened();
         append(changes, PendingPlace::runtime, {1});
       },
       true},
  };
  keep_in(PendingPlace::runtime);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& f : runtime_files()) fs::remove(f);
    c.run();
    EXPECT_EQ(runtime_files().size(), c.left ? 1u : 0u);
  }
}

// A runtime folder with less room than a file's gives it what it has, but an eighth: hundreds of
// changes, back at the next opening; one with more gives a whole file's.
TEST_F(PendingChangesTest, ASmallRuntimeFolderKeepsWhatFits) {
  const auto folder = dir.path() / "run";
  fs::create_directory(folder);
  talvex::testing::SmallDisk small(folder, 64 << 10);
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (no user namespaces)";
  keep_in(PendingPlace::runtime);
  struct Case {
    const char* what;
    fs::path folder;
    std::size_t room_at_most;
    std::size_t kept_at_least;
  };
  constexpr std::size_t kEach = kPendingRecordOverhead + 100;
  for (const Case& c : {Case{"64 KiB", small.path(), 56 << 10, (56 << 10) / kEach - 1},
                        Case{"more than a file's", runtime.path(), kPendingRoom, kPendingRoom / kEach - 1}}) {
    SCOPED_TRACE(c.what);
    std::size_t kept = 0;
    {
      auto changes = PendingChanges::open(db, testing::store_file(dir), c.folder);
      while (changes.append(record_of(100, static_cast<std::uint8_t>(kept)))) ++kept;
      ASSERT_TRUE(changes.sync());
    }
    EXPECT_GE(kept, c.kept_at_least);
    EXPECT_LE(kept * kEach, c.room_at_most);
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(c.folder.c_str(), &fs), 0);
    if (c.folder == small.path()) {
      EXPECT_GE(std::uint64_t{fs.f_bavail} * fs.f_frsize, 8u << 10) << "an eighth is left to others";
    }
    auto records = PendingChanges::open(db, testing::store_file(dir), c.folder).untaken();
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), kept);
    for (const auto& entry : fs::directory_iterator(c.folder)) fs::remove(entry.path());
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

// A store that would not open on a full disk, in process against a real small file system: what
// the window says at start, and what one more try of the open makes of it as the room comes back
// or something else keeps the store shut. A store already there opens on a full disk (its log
// index is in memory, and an empty log takes no room); a first start, which must write the
// store's tables, does not.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <optional>

#include "talvex/app/run/store_problem.hpp"
#include "talvex/app/run/store_room_wait.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/pending_file.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;

class StoreRoomWaitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QGuiApplication app_{argc_, argv_};
  talvex::testing::TempDir dir_;
};

TEST_F(StoreRoomWaitTest, EachTryOpensTheStoreOnceThereIsRoomOrSaysWhatElseKeepsItShut) {
  enum class Then { stays_full, room_back, room_back_and_store_in_the_way };
  struct Case {
    const char* name;
    Then then;
    bool waits;   // after the try
    bool opens;
  };
  const Case cases[] = {
      {"still full", Then::stays_full, true, false},
      {"room back", Then::room_back, false, true},
      {"something else in the way", Then::room_back_and_store_in_the_way, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    talvex::testing::DiskHere disk(folder, "tmpfs", "size=" + std::to_string(4 << 20));
    if (!disk.mounted()) GTEST_SKIP() << "no mount namespace for a small disk here";
    const fs::path file = folder / "talvex.sqlite";
    talvex::testing::fill_up(folder / "filler");
    const auto open = [&] { return storage::open_db_at(file); };

    auto unopened = open();
    ASSERT_FALSE(unopened.has_value()) << "the disk is not full";
    ui::AppState state(nullptr);
    const auto room = show_unopened_store(state, file.string(), unopened.error());
    ASSERT_TRUE(room.has_value()) << unopened.error().full();
    EXPECT_FALSE(room->quota);
    EXPECT_EQ(room->missing, kStoreOpenRoom + storage::kPendingRoom) << "nothing was free";
    EXPECT_EQ(state.screen(), ui::AppScreen::StoreProblem);
    const QString full_text = store_room_text(file.string(), *room);
    EXPECT_EQ(state.store_problem(), full_text);
    EXPECT_TRUE(full_text.endsWith("\nNothing was changed."));

    std::optional<storage::Connection> opened;
    // The tries are made here, not by the timer.
    StoreRoomWait wait(state, file, open, [&](storage::Connection db) { opened.emplace(std::move(db)); },
                       std::chrono::hours(1));
    if (c.then != Then::stays_full) fs::remove(folder / "filler");
    if (c.then == Then::room_back_and_store_in_the_way) {
      fs::remove(file);
      fs::create_directories(file / "in-the-way");
    }
    wait.try_open();
    EXPECT_EQ(wait.waiting(), c.waits);
    EXPECT_EQ(opened.has_value(), c.opens);
    switch (c.then) {
      case Then::stays_full:
        EXPECT_EQ(state.store_problem(), full_text);
        break;
      case Then::room_back:
        EXPECT_EQ(store_file_of(*opened), file.string());
        EXPECT_TRUE(storage::create_identity(*opened, "pw", storage::KdfParams{1, 8}).has_value());
        break;
      case Then::room_back_and_store_in_the_way:
        EXPECT_EQ(state.store_problem(), store_problem_text(file.string(), "unable to open database file"));
        break;
    }
  }
}

}  // namespace
}  // namespace talvex::app

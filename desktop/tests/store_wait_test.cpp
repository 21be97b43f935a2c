// A store that would not open, in process: on a full disk against a real small file system, and
// held by another program (a process of its own with a read on it): what the window says at
// start, and what one more try of the open makes of it as the room comes back or the other
// program lets go, or something else keeps the store shut. A store already there opens on a full
// disk (its log index is in memory, and an empty log takes no room); a first start, which must
// write the store's tables, does not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>

#include <chrono>
#include <fstream>
#include <optional>

#include "talvex/app/run/store_problem.hpp"
#include "talvex/app/run/store_wait.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/pending_file.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;

class StoreWaitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QGuiApplication app_{argc_, argv_};
  talvex::testing::TempDir dir_;
};

TEST_F(StoreWaitTest, EachTryOpensTheStoreOnceThereIsRoomOrSaysWhatElseKeepsItShut) {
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
    const auto awaited = show_unopened_store(state, file.string(), unopened.error());
    ASSERT_TRUE(awaited.has_value()) << unopened.error().full();
    const auto* room = std::get_if<RoomShort>(&*awaited);
    ASSERT_NE(room, nullptr) << "not waiting for room";
    EXPECT_FALSE(room->quota);
    EXPECT_EQ(room->missing, kStoreOpenRoom + storage::kPendingRoom) << "nothing was free";
    EXPECT_EQ(state.screen(), ui::AppScreen::StoreProblem);
    const QString full_text = store_room_text(file.string(), *room);
    EXPECT_EQ(state.store_problem(), full_text);
    EXPECT_TRUE(full_text.endsWith("\nNothing was changed."));

    std::optional<storage::Connection> opened;
    // The tries are made here, not by the timer.
    StoreWait wait(state, file, *awaited, open, [&](storage::Connection db) { opened.emplace(std::move(db)); },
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

// Another program with a read on the store. SQLite's locks are the process's, so it is a process
// of its own: a plain SQLite connection in a read transaction, until it is let go.
class Holder {
 public:
  explicit Holder(const fs::path& file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      sqlite3* db = nullptr;
      const bool held = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM me;", nullptr, nullptr, nullptr) == SQLITE_OK;
      const char byte = held ? 1 : 0;
      [[maybe_unused]] const auto n = ::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
  }
  ~Holder() { let_go(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }
  void let_go() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// A held store waits for the other program and opens once it lets go; one that turns out to fail
// for another reason is said so and not tried again, however the wait began.
TEST_F(StoreWaitTest, AStoreAnotherProgramHoldsOpensOnceItLetsGoAndNothingElseIsTakenForThat) {
  enum class Then { still_held, let_go, let_go_and_not_a_database };
  struct Case {
    const char* name;
    Then then;
    bool waits;  // after the try
    bool opens;
  };
  const Case cases[] = {
      {"still held", Then::still_held, true, false},
      {"let go", Then::let_go, false, true},
      {"let go, and not a database", Then::let_go_and_not_a_database, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_.path() / (std::string(c.name) + ".sqlite");
    {
      auto made = storage::open_db_at(file);
      ASSERT_TRUE(made.has_value()) << made.error().full();
    }
    Holder holder(file);
    ASSERT_TRUE(holder.held());
    const auto open = [&] { return storage::open_db_at(file, kStoreRetryHeldWait); };

    const auto before = std::chrono::steady_clock::now();
    auto unopened = open();
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_FALSE(unopened.has_value()) << "the store is not held";
    // A try does not wait for the other program: this is the UI thread.
    EXPECT_LT(took, std::chrono::milliseconds(storage::kBusyTimeoutMs) / 2);
    ui::AppState state(nullptr);
    const auto awaited = show_unopened_store(state, file.string(), unopened.error());
    ASSERT_TRUE(awaited.has_value()) << unopened.error().full();
    EXPECT_TRUE(std::holds_alternative<StoreHeld>(*awaited));
    EXPECT_EQ(state.screen(), ui::AppScreen::StoreProblem);
    const QString held_text = store_held_text(file.string());
    EXPECT_EQ(state.store_problem(), held_text);
    EXPECT_EQ(held_text, QString::fromStdString("The store " + file.string() +
                                                " cannot be used: another program has the store open: close it; "
                                                "opening is tried again every few seconds.\nNothing was changed."));

    std::optional<storage::Connection> opened;
    StoreWait wait(state, file, *awaited, open, [&](storage::Connection db) { opened.emplace(std::move(db)); },
                   std::chrono::hours(1));
    if (c.then != Then::still_held) holder.let_go();
    if (c.then == Then::let_go_and_not_a_database) std::ofstream(file, std::ios::trunc) << std::string(4096, 'x');
    wait.try_open();
    EXPECT_EQ(wait.waiting(), c.waits);
    EXPECT_EQ(opened.has_value(), c.opens);
    switch (c.then) {
      case Then::still_held:
        EXPECT_EQ(state.store_problem(), held_text);
        break;
      case Then::let_go:
        EXPECT_TRUE(storage::create_identity(*opened, "pw", storage::KdfParams{1, 8}).has_value())
            << "the store that opened cannot be written";
        break;
      case Then::let_go_and_not_a_database:
        EXPECT_EQ(state.store_problem(), store_problem_text(file.string(), "file is not a database"));
        break;
    }
  }
}

// What only the user can mend is no reason to wait, however the open failed.
TEST_F(StoreWaitTest, AStoreThatIsNotADatabaseIsNotWaitedFor) {
  const fs::path file = dir_.path() / "talvex.sqlite";
  std::ofstream(file) << std::string(4096, 'x');
  auto unopened = storage::open_db_at(file);
  ASSERT_FALSE(unopened.has_value());
  ui::AppState state(nullptr);
  EXPECT_FALSE(show_unopened_store(state, file.string(), unopened.error()).has_value());
  EXPECT_EQ(state.store_problem(), store_problem_text(file.string(), "file is not a database"));
}

}  // namespace
}  // namespace talvex::app

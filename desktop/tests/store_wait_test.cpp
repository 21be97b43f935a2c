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
#include <memory>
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

TEST_F(StoreWaitTest, EachTryOpensTheStoreOnceWhatKeptItShutHasGoneOrSaysWhatElseKeepsItShut) {
  enum class Shut { no_room, held };
  enum class Then { stays, goes, goes_and_something_else_is_in_the_way };
  struct Case {
    const char* name;
    Shut shut;
    Then then;
    bool waits;  // after the try
    bool opens;
    const char* other_reason;  // what the window says then
  };
  const Case cases[] = {
      {"still full", Shut::no_room, Then::stays, true, false, ""},
      {"room back", Shut::no_room, Then::goes, false, true, ""},
      {"room back, a folder in the way", Shut::no_room, Then::goes_and_something_else_is_in_the_way, false, false,
       "unable to open database file"},
      {"still held", Shut::held, Then::stays, true, false, ""},
      {"let go", Shut::held, Then::goes, false, true, ""},
      {"let go, not a database", Shut::held, Then::goes_and_something_else_is_in_the_way, false, false,
       "file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    const fs::path file = folder / "talvex.sqlite";
    std::unique_ptr<talvex::testing::DiskHere> disk;
    std::unique_ptr<Holder> holder;
    if (c.shut == Shut::no_room) {
      disk = std::make_unique<talvex::testing::DiskHere>(folder, "tmpfs", "size=" + std::to_string(4 << 20));
      if (!disk->mounted()) GTEST_SKIP() << "no mount namespace for a small disk here";
      talvex::testing::fill_up(folder / "filler");
    } else {
      ASSERT_TRUE(storage::open_db_at(file).has_value());
      holder = std::make_unique<Holder>(file);
      ASSERT_TRUE(holder->held());
    }
    const auto open = [&] { return storage::open_db_at(file, kStoreRetryHeldWait); };

    const auto before = std::chrono::steady_clock::now();
    auto unopened = open();
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_FALSE(unopened.has_value()) << "nothing keeps the store shut";
    // A try does not wait for the other program: this is the UI thread.
    EXPECT_LT(took, std::chrono::milliseconds(storage::kBusyTimeoutMs) / 2);
    ui::AppState state(nullptr);
    const auto awaited = show_unopened_store(state, file.string(), unopened.error());
    ASSERT_TRUE(awaited.has_value()) << unopened.error().full();
    EXPECT_EQ(state.screen(), ui::AppScreen::StoreProblem);
    QString shut_text;
    if (c.shut == Shut::no_room) {
      const auto* room = std::get_if<RoomShort>(&*awaited);
      ASSERT_NE(room, nullptr) << "not waiting for room";
      EXPECT_FALSE(room->quota);
      EXPECT_EQ(room->missing, kStoreOpenRoom + storage::kPendingRoom) << "nothing was free";
      shut_text = store_room_text(file.string(), *room);
    } else {
      ASSERT_TRUE(std::holds_alternative<StoreHeld>(*awaited)) << "not waiting for the other program";
      shut_text = QString::fromStdString("The store " + file.string() +
                                         " cannot be used: another program has the store open: close it; opening "
                                         "is tried again every few seconds.\nNothing was changed.");
    }
    EXPECT_EQ(state.store_problem(), shut_text);
    EXPECT_TRUE(shut_text.endsWith("\nNothing was changed."));

    std::optional<storage::Connection> opened;
    // The tries are made here, not by the timer.
    StoreWait wait(state, file, *awaited, open, [&](storage::Connection db) { opened.emplace(std::move(db)); },
                   std::chrono::hours(1));
    if (c.then != Then::stays) {
      if (disk) fs::remove(folder / "filler");
      if (holder) holder->let_go();
    }
    if (c.then == Then::goes_and_something_else_is_in_the_way) {
      if (disk) {
        fs::remove(file);
        fs::create_directories(file / "in-the-way");
      } else {
        std::ofstream(file, std::ios::trunc) << std::string(4096, 'x');
      }
    }
    wait.try_open();
    EXPECT_EQ(wait.waiting(), c.waits);
    EXPECT_EQ(opened.has_value(), c.opens);
    switch (c.then) {
      case Then::stays:
        EXPECT_EQ(state.store_problem(), shut_text);
        break;
      case Then::goes:
        EXPECT_EQ(store_file_of(*opened), file.string());
        EXPECT_TRUE(storage::create_identity(*opened, "pw", storage::KdfParams{1, 8}).has_value());
        break;
      case Then::goes_and_something_else_is_in_the_way:
        EXPECT_EQ(state.store_problem(), store_problem_text(file.string(), c.other_reason));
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

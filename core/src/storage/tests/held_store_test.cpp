// A store open in one process: the log's index lives in that process's memory, so no other
// process may read it meanwhile, and what a killed holder committed opens again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "fixture.hpp"
#include "talvex/storage/db.hpp"

namespace talvex::storage {
namespace {

using testing::TempDir;

std::int64_t rows(Connection& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM me WHERE key LIKE 'held %'");
  return st && *st->step() ? st->column_int(0) : -1;
}

// A child process that commits `commits` rows to the store at `path`, says so on a pipe and
// then holds the store open until it is killed.
class Holder {
 public:
  Holder(const std::filesystem::path& path, int commits) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      auto db = open_db_at(path);
      bool ok = static_cast<bool>(db);
      for (int i = 0; ok && i < commits; ++i) {
        ok = static_cast<bool>(db->exec("INSERT INTO me(key, value) VALUES ('held " + std::to_string(i) + "', 'x')"));
      }
      const char said = ok ? '1' : '0';
      (void)!write(fds[1], &said, 1);
      for (;;) pause();
    }
    close(fds[1]);
    char said = 0;
    ready_ = read(fds[0], &said, 1) == 1 && said == '1';
    close(fds[0]);
  }
  ~Holder() { kill(); }
  bool ready() const { return ready_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(HeldStore, OtherProcessesAreRefusedAndNoMappedIndexIsMade) {
  TempDir dir;
  const auto path = dir.path() / kDbFileName;
  Holder holder(path, 3);
  ASSERT_TRUE(holder.ready());
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "SELECT COUNT(*) FROM me", nullptr, nullptr, nullptr), SQLITE_BUSY);
  sqlite3_close_v2(other);
}

// Opened while the holder still runs, the store waits for it, and once the holder is killed
// its log is read anew: every commit it made is there.
TEST(HeldStore, OpensWithWhatAKilledHolderCommitted) {
  TempDir dir;
  const auto path = dir.path() / kDbFileName;
  Holder holder(path, 200);
  ASSERT_TRUE(holder.ready());
  std::optional<Result<Connection>> opened;
  std::thread opener([&] { opened.emplace(open_db_at(path)); });
  holder.kill();
  opener.join();
  ASSERT_TRUE(*opened) << opened->error().full();
  EXPECT_EQ(rows(**opened), 200);
  auto mode = (*opened)->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
}

}  // namespace
}  // namespace talvex::storage

#pragma once
// The checkpoints of a connection's write-ahead log, on a thread of their own with their own
// connection to the same file: a checkpoint syncs the files, which on a busy disk takes tens
// to hundreds of milliseconds, and would otherwise hold up the thread whose commit filled the
// log (the UI thread).
#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace talvex::storage {

// The log's length in pages (of 4 KiB) past which a steady writer's commit restarts it.
inline constexpr int kLogRestartPages = 8192;

enum class Writer {
  // Commits now and then: the background checkpoints keep the log short.
  occasional,
  // Commits without pause (the message writer under a flood). A background checkpoint copies
  // what was in the log when it began, and while commits keep coming it never finds the log
  // copied in full, which alone lets a commit start it again from its beginning: the log
  // would grow without end, every read would search it, and its copy at close would hold up
  // the quit for minutes. So once a commit finds the log past kLogRestartPages, a background
  // checkpoint copies it, and the first commit after that copies what came meanwhile and
  // restarts the log on its own thread; a commit that finds the log twice as long waits for
  // the copy first.
  steady,
};

class WalCheckpointer {
 public:
  // Takes over the checkpoints of `db`, a file in WAL mode; nullptr (and the checkpoints stay
  // where they were) when it has no file or the second connection cannot be opened.
  static std::unique_ptr<WalCheckpointer> start(sqlite3* db, Writer writer);
  // Hands the checkpoints back to `db`'s own commits.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  WalCheckpointer(sqlite3* db, sqlite3* own, std::string file, Writer writer);
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void run();

  sqlite3* db_;
  sqlite3* own_;
  std::string file_;  // a damaged file is never checkpointed (damage.hpp)
  Writer writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable copied_;
  bool due_ = false;
  enum class Restart { none, copying, copied };
  Restart restart_ = Restart::none;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace talvex::storage

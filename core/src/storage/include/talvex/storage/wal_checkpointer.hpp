#pragma once
// The checkpoints of a connection's write-ahead log, on a thread of their own with their own
// connection to the same file: a checkpoint syncs the files, which on a busy disk takes tens
// to hundreds of milliseconds, and would otherwise hold up the thread whose commit filled the
// log (the UI thread).
//
// A connection that commits without pause (the store writer under a friend's flood) never
// lets a checkpoint catch up with the log, and the log only starts again from its beginning
// once one has: it grew by every page of every commit, hundreds of MB a minute. Such a
// connection keeps up: past four times the checkpoint's threshold, its commit waits for the
// checkpoint under way, and the next one starts the log anew.
#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace talvex::storage {

class WalCheckpointer {
 public:
  // Takes over the checkpoints of `db`, a file in WAL mode; nullptr (and the checkpoints stay
  // where they were) when it has no file or the second connection cannot be opened.
  static std::unique_ptr<WalCheckpointer> start(sqlite3* db, bool keep_up = false);
  // Hands the checkpoints back to `db`'s own commits.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  WalCheckpointer(sqlite3* db, sqlite3* own, std::string file, bool keep_up);
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void run();

  sqlite3* db_;
  sqlite3* own_;
  std::string file_;  // a damaged file is never checkpointed (damage.hpp)
  const bool keep_up_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool due_ = false;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace talvex::storage

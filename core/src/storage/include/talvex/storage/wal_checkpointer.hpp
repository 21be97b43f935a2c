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

class WalCheckpointer {
 public:
  // Takes over the checkpoints of `db`, a file in WAL mode; nullptr (and the checkpoints stay
  // where they were) when it has no file or the second connection cannot be opened.
  static std::unique_ptr<WalCheckpointer> start(sqlite3* db);
  // Hands the checkpoints back to `db`'s own commits.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  WalCheckpointer(sqlite3* db, sqlite3* own, std::string file);
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void run();

  sqlite3* db_;
  sqlite3* own_;
  std::string file_;  // a damaged file is never checkpointed (damage.hpp)
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace talvex::storage

#include "talvex/storage/wal_checkpointer.hpp"

#include <string>

#include "log.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/storage/damage.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage {
namespace {

// SQLite's own threshold for its automatic checkpoints.
constexpr int kCheckpointPages = 1000;

}  // namespace

std::unique_ptr<WalCheckpointer> WalCheckpointer::start(sqlite3* db, Writer writer) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || file[0] == '\0') return nullptr;
  sqlite3* own = nullptr;
  // A first read opens the log: until then a checkpoint of the new connection does nothing.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file, &own, kFlags, file_vfs(kFlags)) != SQLITE_OK ||
      sqlite3_exec(own, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    storage_log()->warn("open a second connection for checkpoints: {}",
                        own != nullptr ? sqlite3_errmsg(own) : "out of memory");
    sqlite3_close_v2(own);
    return nullptr;
  }
  return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(db, own, file, writer));
}

WalCheckpointer::WalCheckpointer(sqlite3* db, sqlite3* own, std::string file, Writer writer)
    : db_(db), own_(own), file_(std::move(file)), writer_(writer) {
  thread_ = std::thread([this] { run(); });
  // Replaces the automatic checkpoint, which is itself a hook of this kind.
  sqlite3_wal_hook(db_, &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer() {
  if (!store_damaged(file_)) sqlite3_wal_autocheckpoint(db_, kCheckpointPages);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  copied_.notify_all();
  thread_.join();
  if (store_damaged(file_)) sqlite3_db_config(own_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(own_);
}

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  if (pages < kCheckpointPages) return SQLITE_OK;
  auto* me = static_cast<WalCheckpointer*>(self);
  const bool long_log = me->writer_ == Writer::steady && pages >= kLogRestartPages;
  std::unique_lock lock(me->mutex_);
  if (!long_log || me->restart_ == Restart::none) {
    if (long_log) me->restart_ = Restart::copying;
    me->due_ = true;
    me->wake_.notify_one();
  }
  // Twice as long: the copy did not keep up, and the writer waits for it.
  if (me->restart_ == Restart::copying && pages >= 2 * kLogRestartPages) {
    me->copied_.wait(lock, [me] { return me->restart_ != Restart::copying || me->stop_; });
  }
  if (!long_log || me->restart_ != Restart::copied) return SQLITE_OK;
  me->restart_ = Restart::none;
  lock.unlock();
  // On the committing thread, so that no commit comes between: what came since the copy, then
  // the log starts again once the readers that began before are done. Busy (another
  // checkpoint, a reader past the timeout): a later commit tries again. Any other failure
  // shows in the background checkpoint's line.
  if (!store_damaged(me->file_)) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return due_ || stop_; });
      if (stop_) return;
      due_ = false;
    }
    if (!store_damaged(file_)) {
      // Passive: the other connection's readers and writers go on meanwhile.
      const int rc = sqlite3_wal_checkpoint_v2(own_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      // A full disk fails each one, as often as a friend's messages commit.
      if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        log::limited(storage_log(), spdlog::level::warn, "checkpoint", file_, "checkpoint: {}", sqlite3_errmsg(own_));
      }
    }
    std::lock_guard lock(mutex_);
    // No other copy until the writer's restart, which it would keep busy.
    if (restart_ == Restart::copying) {
      restart_ = Restart::copied;
      due_ = false;
      copied_.notify_one();
    }
  }
}

}  // namespace talvex::storage

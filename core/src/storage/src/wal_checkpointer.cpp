#include "talvex/storage/wal_checkpointer.hpp"

#include <string>

#include "log.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/storage/damage.hpp"

namespace talvex::storage {
namespace {

// SQLite's own threshold for its automatic checkpoints.
constexpr int kCheckpointPages = 1000;
// Past it a connection that keeps up waits for the checkpoint.
constexpr int kKeepUpPages = 4 * kCheckpointPages;

}  // namespace

std::unique_ptr<WalCheckpointer> WalCheckpointer::start(sqlite3* db, bool keep_up) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || file[0] == '\0') return nullptr;
  sqlite3* own = nullptr;
  // A first read opens the log: until then a checkpoint of the new connection does nothing.
  if (sqlite3_open_v2(file, &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
      sqlite3_exec(own, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    storage_log()->warn("open a second connection for checkpoints: {}",
                        own != nullptr ? sqlite3_errmsg(own) : "out of memory");
    sqlite3_close_v2(own);
    return nullptr;
  }
  return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(db, own, file, keep_up));
}

WalCheckpointer::WalCheckpointer(sqlite3* db, sqlite3* own, std::string file, bool keep_up)
    : db_(db), own_(own), file_(std::move(file)), keep_up_(keep_up) {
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
  done_.notify_all();
  thread_.join();
  if (store_damaged(file_)) sqlite3_db_config(own_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(own_);
}

int WalCheckpointer::on_commit(void* self, sqlite3*, const char*, int pages) {
  if (pages < kCheckpointPages) return SQLITE_OK;
  auto* me = static_cast<WalCheckpointer*>(self);
  std::unique_lock lock(me->mutex_);
  me->due_ = true;
  me->wake_.notify_one();
  // The commit's write lock is released by now: the checkpoint can take every page.
  if (me->keep_up_ && pages >= kKeepUpPages) {
    me->done_.wait(lock, [me] { return (!me->due_ && !me->running_) || me->stop_; });
  }
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return due_ || stop_; });
      if (stop_) return;
      due_ = false;
      running_ = true;
    }
    if (!store_damaged(file_)) {
      // Passive: the other connection's readers and writers go on meanwhile.
      const int rc = sqlite3_wal_checkpoint_v2(own_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      // A full disk fails each one, as often as a friend's messages commit.
      if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        log::limited(storage_log(), spdlog::level::warn, "checkpoint", file_, "checkpoint: {}", sqlite3_errmsg(own_));
      }
    }
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    done_.notify_all();
  }
}

}  // namespace talvex::storage

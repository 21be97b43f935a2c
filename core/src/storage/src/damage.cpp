/*
 * Remembers, for the whole process, which store files were found damaged, so that callers can ask
 * before they use one. The first report of a file logs it and calls the registered reaction; later
 * reports of it do nothing until the record is cleared.
 */
#include "talvex/storage/damage.hpp"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "log.hpp"

namespace talvex::storage {
namespace {

using Reaction = std::function<void(const std::string&, const std::string&)>;

struct Registry {
  // Read on every statement: the set is looked at only once something was found.
  std::atomic<bool> any{false};
  std::mutex mutex;
  std::set<std::string> files;
  Reaction reaction;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool store_damaged(const std::string& file) {
  auto& r = registry();
  if (!r.any.load(std::memory_order_acquire) || file.empty()) return false;
  std::lock_guard lock(r.mutex);
  return r.files.count(file) > 0;
}

void report_store_damage(const std::string& file, int rc) {
  if (file.empty()) return;
  auto& r = registry();
  Reaction react;
  {
    std::lock_guard lock(r.mutex);
    if (!r.files.insert(file).second) return;
    r.any.store(true, std::memory_order_release);
    react = r.reaction;
  }
  // The lock is released by now, so the reaction may call back into this registry without a
  // deadlock.
  const std::string reason = sqlite3_errstr(rc);
  storage_log()->error("the store {} cannot be read ({}): nothing more is written to it", file, reason);
  if (react) react(file, reason);
}

void on_store_damage(Reaction reaction) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.reaction = std::move(reaction);
}

void forget_store_damage() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.files.clear();
  r.any.store(false, std::memory_order_release);
  r.reaction = nullptr;
}

bool is_damage_code(int rc) {
  // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xff is 11, SQLITE_CORRUPT.
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace talvex::storage

/*
 * Opens another connection to the file behind the shared connection, and returns nothing when that
 * cannot be done, so callers need a way to go on without it.
 */
#include "talvex/app/events/second_connection.hpp"

#include <sqlite3.h>

#include <string>

#include "talvex/log.hpp"
#include "talvex/storage/db.hpp"

namespace talvex::app {

std::optional<storage::Connection> second_connection(SharedState& shared, const char* what) {
  const std::string path = shared.db->with([](storage::Connection& db) {
    const char* name = sqlite3_db_filename(db.handle(), "main");
    return std::string(name != nullptr ? name : "");
  });
  // SQLite gives in-memory and temporary databases an empty file name: there is no file to open
  // again.
  if (path.empty()) return std::nullopt;
  auto opened = storage::open_db_at(path);
  if (!opened) {
    log::get("talvex_core")->warn("open a second connection for {}: {}", what, opened.error().full());
    return std::nullopt;
  }
  return std::move(*opened);
}

}  // namespace talvex::app

#include "talvex/app/events/open_transaction.hpp"

#include <sqlite3.h>

#include <string>

#include "talvex/log.hpp"
#include "talvex/log_limit.hpp"

namespace talvex::app {

bool begin_unless_open(storage::Connection& db) {
  return sqlite3_get_autocommit(db.handle()) && db.exec("BEGIN IMMEDIATE").has_value();
}

Result<void> commit_or_roll_back(storage::Connection& db, std::string_view what) {
  auto done = db.exec("COMMIT");
  if (done) return done;
  // The net events' batches commit here, as often as peers' hellos come.
  if (auto rolled_back = db.exec("ROLLBACK"); !rolled_back) {
    log::limited(log::get("talvex_core"), spdlog::level::warn, "roll back", "", "roll back {}: {}", what,
                 rolled_back.error().full());
  }
  return done;
}

}  // namespace talvex::app

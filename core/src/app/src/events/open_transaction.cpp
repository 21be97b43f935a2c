#include "talvex/app/events/open_transaction.hpp"

#include <sqlite3.h>

#include <string>

#include "talvex/app/log_failure.hpp"

namespace talvex::app {

bool begin_unless_open(storage::Connection& db) {
  return sqlite3_get_autocommit(db.handle()) && db.exec("BEGIN IMMEDIATE").has_value();
}

Result<void> commit_or_roll_back(storage::Connection& db, std::string_view what) {
  auto done = db.exec("COMMIT");
  if (!done) log_failure(db.exec("ROLLBACK"), "roll back " + std::string(what));
  return done;
}

}  // namespace talvex::app

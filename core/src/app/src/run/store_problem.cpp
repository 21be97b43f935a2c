#include "talvex/app/run/store_problem.hpp"

#include <sqlite3.h>

#include "talvex/app/run/startup_steps.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/damage.hpp"

namespace talvex::app {
namespace {

// SQLite opens a file it may not write (mode 0400, a read-only folder or disk) read-only.
Result<void> check_writable(storage::Connection& db) {
  if (sqlite3_db_readonly(db.handle(), "main") != 0) return fail(sqlite3_errstr(SQLITE_READONLY));
  return {};
}

}  // namespace

QString store_problem_text(const std::string& file, const std::string& reason) {
  return QString::fromStdString("The store " + file + " cannot be used: " + reason + ".\nNothing was changed.");
}

void show_store_problem(ui::AppState& state, const std::string& file, const Error& why) {
  log::get("talvex_core")->error("the store {} cannot be used: {}", file, why.full());
  state.set_store_problem(store_problem_text(file, why.chain().empty() ? std::string() : why.chain().back()));
  state.set_screen(ui::AppScreen::StoreProblem);
}

void show_store_damage_when_found(const WindowRef& window, const std::string& file) {
  storage::on_store_damage([window, file](const std::string& damaged, const std::string& reason) {
    if (damaged != file) return;
    post_to_ui_loop([window, file, reason] {
      if (auto* state = qobject_cast<ui::AppState*>(window.upgrade())) show_store_problem(*state, file, Error(reason));
    });
  });
}

std::string store_file_of(storage::Connection& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  return name != nullptr ? name : "";
}

void show_first_screen(ui::AppState& state, storage::Connection& db) {
  auto identity = identity_stored(db);
  if (!identity) return show_store_problem(state, store_file_of(db), identity.error());
  if (auto writable = check_writable(db); !writable) return show_store_problem(state, store_file_of(db), writable.error());
  state.set_screen(first_screen(*identity));
}

}  // namespace talvex::app

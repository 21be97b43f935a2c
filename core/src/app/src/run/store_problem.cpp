/*
 * Chooses the first screen from the store and, when the store cannot be used, words the problem
 * for the window and the log. Failures split in two: a store held by another program or short of
 * room is awaited, and its kind is returned so that the caller can try again; anything else is
 * shown as final. Damage found later, while the program runs, arrives through a callback and ends
 * on the same problem screen.
 */
#include "talvex/app/run/store_problem.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "talvex/app/run/startup_steps.hpp"
#include "talvex/app/run/store_room.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/damage.hpp"

namespace talvex::app {
namespace {

// SQLite opens a file it may not write (mode 0400, a read-only folder or disk) read-only.
Result<void> check_writable(storage::Connection& db) {
  // Such an open succeeds, so the state has to be asked for. SQLite answers 1 for read-only and -1
  // for an unknown database name, and both count as failure here.
  if (sqlite3_db_readonly(db.handle(), "main") != 0) return fail(sqlite3_errstr(SQLITE_READONLY));
  return {};
}

}  // namespace

// The reason comes without a full stop, which is added here.
QString store_problem_text(const std::string& file, const std::string& reason) {
  return QString::fromStdString("The store " + file + " cannot be used: " + reason + ".\nNothing was changed.");
}

// The log gets the full error with its contexts, the window only the last link of the chain.
void show_store_problem(ui::AppState& state, const std::string& file, const Error& why) {
  log::get("talvex_core")->error("the store {} cannot be used: {}", file, why.full());
  state.set_store_problem(store_problem_text(file, why.chain().empty() ? std::string() : why.chain().back()));
  state.set_screen(ui::AppScreen::StoreProblem);
}

// A megabyte here is 1,000,000 bytes. 1,234,567 bytes make 13 tenths, shown as "1.3 MB"; zero
// bytes still show as "0.1 MB".
QString room_figure(std::uint64_t bytes) {
  // Tenths of a megabyte, rounded up: never less than what is missing.
  const std::uint64_t tenths = std::max<std::uint64_t>(1, (bytes + 99'999) / 100'000);
  return QStringLiteral("%1.%2 MB").arg(tenths / 10).arg(tenths % 10);
}

// Tells whether waiting can help; nullopt means it cannot. Damage is checked first, so a damaged
// store is not waited for even if it is also busy.
std::optional<StoreAwaited> store_awaited(const std::string& file, const Error& why) {
  if (storage::store_damaged(file)) return std::nullopt;
  // Busy is recognised by SQLite's own message text, so the code that makes the error must keep
  // that text as the last link of the chain.
  if (!why.chain().empty() && why.chain().back() == sqlite3_errstr(SQLITE_BUSY)) return StoreHeld{};
  if (auto room = room_short_for(file)) return *room;
  return std::nullopt;
}

QString store_room_text(const std::string& file, const RoomShort& room) {
  const QString where = room.quota ? QStringLiteral("the disk quota is full.\nFree at least %1 within the quota.")
                                   : QStringLiteral("the disk is full.\nFree at least %1 on it.");
  // The path is joined on after arg() has run, so a "%1" in a file name is not taken for a
  // placeholder.
  return QString::fromStdString("The store " + file + " cannot be used: ") + where.arg(room_figure(room.missing)) +
         QStringLiteral(" Opening it is tried again every few seconds.\nNothing was changed.");
}

QString store_held_text(const std::string& file) {
  return QString::fromStdString("The store " + file +
                                " cannot be used: another program has the store open: close it; opening is tried "
                                "again every few seconds.\nNothing was changed.");
}

QString store_awaited_text(const std::string& file, const StoreAwaited& awaited) {
  if (const auto* room = std::get_if<RoomShort>(&awaited)) return store_room_text(file, *room);
  return store_held_text(file);
}

// Returns what the store waits for, from which run sets up the retries; nullopt means the problem
// is final and already on the screen.
std::optional<StoreAwaited> show_unopened_store(ui::AppState& state, const std::string& file, const Error& why) {
  auto awaited = store_awaited(file, why);
  if (!awaited) {
    show_store_problem(state, file, why);
    return std::nullopt;
  }
  auto log = log::get("talvex_core");
  if (const auto* room = std::get_if<RoomShort>(&*awaited)) {
    log->error("the store {} cannot be used: {}: {} bytes more are needed {}", file, why.full(), room->missing,
               room->quota ? "within the disk quota" : "on the disk");
  } else {
    log->error("the store {} cannot be used: {}: another program has it open", file, why.full());
  }
  state.set_store_problem(store_awaited_text(file, *awaited));
  state.set_screen(ui::AppScreen::StoreProblem);
  return awaited;
}

// Reports for other files are ignored, by comparing the paths as text. The state is touched only
// from the UI loop, and the window is looked up there again because it may have gone in the
// meantime.
void show_store_damage_when_found(const WindowRef& window, const std::string& file) {
  storage::on_store_damage([window, file](const std::string& damaged, const std::string& reason) {
    if (damaged != file) return;
    post_to_ui_loop([window, file, reason] {
      if (auto* state = qobject_cast<ui::AppState*>(window.upgrade())) show_store_problem(*state, file, Error(reason));
    });
  });
}

// Empty for a store in memory, for which SQLite gives a null or empty name.
std::string store_file_of(storage::Connection& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  return name != nullptr ? name : "";
}

// The identity is read first, so if both checks would fail, the read error is the one shown. A
// stored identity leads to the unlock screen, none to the welcome screen.
Result<ui::AppScreen::Value> first_screen_of(storage::Connection& db) {
  auto identity = identity_stored(db);
  if (!identity) return fail(std::move(identity.error()));
  if (auto writable = check_writable(db); !writable) return fail(std::move(writable.error()));
  return first_screen(*identity);
}

// Takes the result ready-made, so a caller can work it out under the store's lock and show it
// after letting go, as run does when an awaited store opens.
void show_first_screen(ui::AppState& state, const std::string& file, const Result<ui::AppScreen::Value>& screen) {
  if (!screen) return show_store_problem(state, file, screen.error());
  state.set_screen(*screen);
}

void show_first_screen(ui::AppState& state, storage::Connection& db) {
  show_first_screen(state, store_file_of(db), first_screen_of(db));
}

}  // namespace talvex::app

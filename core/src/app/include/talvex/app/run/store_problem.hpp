#pragma once
// A store that cannot be used is said in the window, with the file's path and that nothing was
// changed, instead of showing empty lists or offering to create an account over an identity
// that could not be read.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "talvex/app/run/store_room.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/error.hpp"
#include "talvex/storage/sqlite.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// "The store <file> cannot be used: <reason>." and "Nothing was changed."
QString store_problem_text(const std::string& file, const std::string& reason);
// The problem screen with that text; the reason is the innermost of `why`.
void show_store_problem(ui::AppState& state, const std::string& file, const Error& why);
// Bytes as the user reads them: "1.4 MB", rounded up to a tenth.
QString room_figure(std::uint64_t bytes);

// Another program has the store open (a database browser, say): the open found it locked. No
// program of ours holds it at a start: one runs per data folder, and the open waits out a
// crashed build's last moments.
struct StoreHeld {};
// What keeps a store shut until it goes by itself: the other program closing, or room.
using StoreAwaited = std::variant<StoreHeld, RoomShort>;
// What the failed open of `file` (`why`) waits for; nothing when only the user can mend it
// (damage, a read-only disk, a folder in the way).
std::optional<StoreAwaited> store_awaited(const std::string& file, const Error& why);

// "The store <file> cannot be used: the disk is full." (or "the disk quota is full."), how
// much to free, that opening is tried again, and "Nothing was changed."
QString store_room_text(const std::string& file, const RoomShort& room);
// "The store <file> cannot be used: another program has the store open: close it; ...", that
// opening is tried again, and "Nothing was changed."
QString store_held_text(const std::string& file);
QString store_awaited_text(const std::string& file, const StoreAwaited& awaited);
// The problem screen for a store that did not open: with what it waits for when it may open
// later (which it returns), else as show_store_problem.
std::optional<StoreAwaited> show_unopened_store(ui::AppState& state, const std::string& file, const Error& why);
// Damage that any thread finds later in the store `file` turns the window to the problem screen.
void show_store_damage_when_found(const WindowRef& window, const std::string& file);
// The file behind `db`.
std::string store_file_of(storage::Connection& db);

// The first screen for the store `db`: Unlock or Welcome, or the problem screen when the store
// cannot tell whether an identity is stored or cannot be written.
void show_first_screen(ui::AppState& state, storage::Connection& db);
// The same in two halves, so that the screen can be set with the store's lock let go: what
// reacts to it may use the store. The error says why the store cannot be used.
Result<ui::AppScreen::Value> first_screen_of(storage::Connection& db);
void show_first_screen(ui::AppState& state, const std::string& file, const Result<ui::AppScreen::Value>& screen);

}  // namespace talvex::app

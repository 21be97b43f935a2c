#pragma once
// Where the store lives, opening it, and its schema.
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "talvex/error.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage {

inline constexpr const char* kDbFileName = "talvex.sqlite";
inline constexpr int kBusyTimeoutMs = 5000;
// How long an open waits for another program's hold on the store to end before it fails with
// "database is locked".
inline constexpr std::chrono::milliseconds kHeldWait{kBusyTimeoutMs};

// TALVEX_DATA_DIR (when valid UTF-8) joined with "talvex.sqlite"; else
// $XDG_DATA_HOME/talvex/talvex.sqlite, else ~/.local/share/talvex/talvex.sqlite.
Result<std::filesystem::path> db_path();
// The parent directory of `db_path`; creates nothing.
Result<std::filesystem::path> data_dir();

// Opens (creating when missing) the database at `db_path` and brings its schema up to date.
// A file or folder whose owner-write bit is clear is opened read-only, whoever runs this.
// `held_wait` bounds only the open; the connection waits kBusyTimeoutMs later on.
Result<Connection> open_db(std::chrono::milliseconds held_wait = kHeldWait);
// The same at an explicit path.
Result<Connection> open_db_at(const std::filesystem::path& path, std::chrono::milliseconds held_wait = kHeldWait);

// The creation batch and every column migration; idempotent.
Result<void> schema(Connection& db);

// Wall-clock time since the Unix epoch; 0 before it.
std::int64_t unix_seconds();
std::int64_t unix_millis();

}  // namespace talvex::storage

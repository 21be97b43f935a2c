/*
 * Asks SQLite where a table's root page lies, closes the connection, then overwrites that page
 * through a plain file stream, so SQLite takes no part in the damage.
 */
#include "talvex/testing/damaged_store.hpp"

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace talvex::testing {
namespace {

long long single_value(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  // A query without a row, such as one for an unknown table, throws just as a faulty one does.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW) {
    sqlite3_finalize(st);
    throw std::runtime_error("read " + sql + ": " + sqlite3_errmsg(db));
  }
  const long long value = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return value;
}

}  // namespace

void zero_root_page(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed.
    sqlite3_close_v2(db);
    throw std::runtime_error("open " + file.string());
  }
  // Everything in the file itself, so that the zeros are what a reader finds.
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  const long long page_size = single_value(db, "PRAGMA page_size");
  const long long root =
      single_value(db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
  sqlite3_close_v2(db);
  // Opened for reading too, because output alone would truncate the store.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  // Pages count from 1: with pages of 4096 bytes, root page 5 starts at byte 16384.
  out.seekp((root - 1) * page_size);
  const std::vector<char> zeros(static_cast<std::size_t>(page_size), '\0');
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  if (!out) throw std::runtime_error("zero page " + std::to_string(root) + " of " + file.string());
}

}  // namespace talvex::testing

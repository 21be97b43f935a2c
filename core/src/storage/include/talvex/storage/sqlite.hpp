#pragma once
// A thin RAII layer over the SQLite C API: one connection, a small cache of prepared
// statements, statement leases that reset themselves, and transactions that roll back
// unless committed.
#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/storage/wal_checkpointer.hpp"

namespace talvex::storage {

class Connection;

// The VFS for a store opened with these flags. Writable: "unix-excl", which keeps the log's
// index in this process's memory (shared by its own connections) instead of a mapped "-shm"
// file, where a write that btrfs's quota refuses ends the program with SIGBUS; other processes
// cannot open the store meanwhile. Read-only: the default, which writes no pages.
const char* file_vfs(int flags);

// A prepared statement in use. Bindings and the cursor are cleared when it goes away,
// and a statement borrowed from the cache goes back to it.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, like ?1, ?2 in the SQL text.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::uint64_t value);  // the same bits, signed
  Statement& bind(int index, bool value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Result<void> run();

  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
  std::int64_t column_int(int column) const;
  bool column_bool(int column) const { return column_int(column) != 0; }
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  bool column_is_null(int column) const { return column_type(column) == SQLITE_NULL; }

 private:
  friend class Connection;
  Statement(Connection* owner, sqlite3_stmt* stmt, bool cached);
  Error error() const;

  Connection* owner_;
  sqlite3_stmt* stmt_;
  bool cached_;
  bool bind_failed_ = false;
  int bind_error_ = SQLITE_OK;
};

class Connection {
 public:
  static constexpr std::size_t kStatementCacheSize = 48;

  // Opens without URI interpretation of the name (see the source for why).
  static Result<Connection> open(const std::string& path, int flags);
  // A private database in memory, gone with the connection.
  static Result<Connection> open_in_memory();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A statement from the cache (prepared on first use; least recently used dropped).
  Result<Statement> prepare(std::string_view sql);
  // Executes a batch of statements separated by semicolons.
  Result<void> exec(const std::string& sql);

  Result<void> set_busy_timeout(int ms);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  sqlite3* handle() const { return db_; }
  // From now on the log's checkpoints run on a thread of their own (wal_checkpointer.hpp);
  // a steady writer's commits restart a long log themselves.
  void checkpoint_in_background(Writer writer = Writer::occasional);
  // Copies the log into the file and cuts it to nothing, waiting for no reader and no other
  // checkpoint: SQLite keeps a log's longest length on the disk, though a restarted log only
  // reuses it. False when something was in the way (a later try may get through) or for a
  // damaged store, which is never checkpointed.
  bool give_back_log();

  // The connection's current error text.
  Error last_error() const;

 private:
  friend class Statement;
  struct CacheEntry {
    std::string sql;
    sqlite3_stmt* stmt;
    bool in_use;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  void release(sqlite3_stmt* stmt);
  void close();
  // A damaged store is only read from now on (damage.hpp).
  void stop_writes_if_damaged();

  sqlite3* db_ = nullptr;
  std::string file_;  // empty for a database in memory
  bool query_only_ = false;
  int busy_timeout_ms_ = 0;
  std::list<CacheEntry> cache_;  // most recently used first
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

// A transaction that rolls back unless `commit` succeeds; a savepoint when one is open.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  static Result<Transaction> begin(Connection& db, Kind kind = Kind::Deferred);

  Transaction(Transaction&& other) noexcept : db_(other.db_), nested_(other.nested_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  Transaction(Connection* db, bool nested) : db_(db), nested_(nested) {}
  Connection* db_;
  bool nested_;
};

}  // namespace talvex::storage

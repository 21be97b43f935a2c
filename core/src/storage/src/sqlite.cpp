/*
 * Wraps SQLite's handles so that they are released by their owners: a Connection holds the
 * database and a cache of prepared statements, a Statement borrows one and hands it back when
 * destroyed, and a Transaction rolls back unless committed. Result codes that mean damage are
 * reported under the database's file name. Once a store is marked damaged, step and exec first
 * switch the connection to query-only. A Statement and a Transaction keep a pointer to their
 * Connection, which must stay in place and outlive them.
 */
#include "talvex/storage/sqlite.hpp"

#include <utility>

#include "log.hpp"
#include "talvex/storage/damage.hpp"

namespace talvex::storage {

// ---- Statement ----

Statement::Statement(Connection* owner, sqlite3_stmt* stmt, bool cached)
    : owner_(owner), stmt_(stmt), cached_(cached) {}

// The emptied source does nothing in its destructor, so the statement is handed back only once.
Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_),
      stmt_(other.stmt_),
      cached_(other.cached_),
      bind_failed_(other.bind_failed_),
      bind_error_(other.bind_error_) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // Reset ends a read still under way, which could otherwise hold its lock; clearing the bindings
  // keeps old values from the next user of a cached statement.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (cached_) {
    owner_->release(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

namespace {
// Keeps the first failure, so binds can be chained without a check after each; step() then reports
// it and does not run the statement.
void note_bind(int rc, bool& failed, int& code) {
  if (rc != SQLITE_OK && !failed) {
    failed = true;
    code = rc;
  }
}
}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value), bind_failed_, bind_error_);
  return *this;
}

Statement& Statement::bind(int index, std::uint64_t value) {
  // SQLite integers are signed: values from 2^63 up are stored as negative, so 2^64 - 1 becomes
  // -1. SQL comparisons and sorting see the negative number.
  return bind(index, static_cast<std::int64_t>(value));
}

Statement& Statement::bind(int index, bool value) {
  return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text need not outlive this call.
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8),
            bind_failed_, bind_error_);
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob still needs a non-null pointer, or SQLite binds NULL.
  static const std::uint8_t empty = 0;
  const void* data = bytes.empty() ? &empty : bytes.data();
  note_bind(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT),
            bind_failed_, bind_error_);
  return *this;
}

Error Statement::error() const { return owner_->last_error(); }

Result<bool> Statement::step() {
  if (bind_failed_) return fail(sqlite3_errstr(bind_error_));
  owner_->stop_writes_if_damaged();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  if (is_damage_code(rc)) report_store_damage(owner_->file_, rc);
  return fail(error());
}

// Steps to the end and discards any rows.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return {};
  }
}

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

std::int64_t Statement::column_int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // Asked after the text, as fetching the text may convert the value and so change its length.
  // Taking the length also keeps text with zero bytes inside whole.
  const int n = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  // NULL and an empty blob both come back as an empty vector; column_type tells them apart.
  if (data == nullptr || n <= 0) return {};
  return std::vector<std::uint8_t>(data, data + n);
}

// With "unix-excl" a writable connection holds its lock against other processes and keeps the WAL
// index in its own memory. Other connections use the default.
const char* file_vfs(int flags) {
  return (flags & SQLITE_OPEN_READWRITE) != 0 ? "unix-excl" : nullptr;
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, int flags) {
  if (path.empty()) return fail("empty database path");
  // This SQLite is built to read names starting with "file:" as URIs even without
  // SQLITE_OPEN_URI. A relative name gets "./" in front so that a directory taken from
  // the environment is always read as a plain path.
  std::string name = path;
  if (name.front() != '/') name = "./" + name;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags & ~SQLITE_OPEN_URI, file_vfs(flags));
  if (rc != SQLITE_OK) {
    // SQLite may hand out a handle even when opening fails. Its message is copied first, then the
    // handle is closed.
    Error e(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  // Plain result codes only, so each kind of error has one code to compare with.
  sqlite3_extended_result_codes(db, 0);
  Connection opened(db);
  // SQLite's own form of the file name, under which damage is reported and looked up.
  if (const char* file = sqlite3_db_filename(db, "main")) opened.file_ = file;
  return opened;
}

Result<Connection> Connection::open_in_memory() {
  sqlite3* db = nullptr;
  if (const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr); rc != SQLITE_OK) {
    Error e(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_),
      file_(std::move(other.file_)),
      query_only_(other.query_only_),
      busy_timeout_ms_(other.busy_timeout_ms_),
      cache_(std::move(other.cache_)),
      checkpointer_(std::move(other.checkpointer_)) {
  // Both objects would otherwise close the same handle and finalize the same statements.
  other.db_ = nullptr;
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    file_ = std::move(other.file_);
    query_only_ = other.query_only_;
    busy_timeout_ms_ = other.busy_timeout_ms_;
    cache_ = std::move(other.cache_);
    checkpointer_ = std::move(other.checkpointer_);
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::checkpoint_in_background(Writer writer) {
  // At most one checkpointer for a connection; further calls change nothing.
  if (db_ != nullptr && !checkpointer_) checkpointer_ = WalCheckpointer::start(db_, writer);
}

void Connection::close() {
  // Its connection goes first, so that this one, the last, checkpoints what is left.
  checkpointer_.reset();
  for (auto& entry : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
  if (db_ != nullptr) {
    // Closing the last connection normally copies the log into the database; a damaged store is
    // left without that write.
    if (store_damaged(file_)) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
}

void Connection::stop_writes_if_damaged() {
  if (query_only_ || db_ == nullptr || !store_damaged(file_)) return;
  query_only_ = true;
  sqlite3_exec(db_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
}

Error Connection::last_error() const { return Error(sqlite3_errmsg(db_)); }

// Looks for a cached statement with exactly the same text. A free one is lent out; if it is busy,
// a new statement is prepared that stays outside the cache and is finalized after use.
Result<Statement> Connection::prepare(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql != sql) continue;
    if (it->in_use) break;  // nested use of the same text: a private copy below
    it->in_use = true;
    // Moves the entry to the front, which keeps the list in order of last use; `it` stays valid.
    cache_.splice(cache_.begin(), cache_, it);
    return Statement(this, it->stmt, true);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    if (is_damage_code(rc)) report_store_damage(file_, rc);
    return fail(last_error());
  }
  bool cached = false;
  for (auto& entry : cache_) {
    if (entry.sql == sql) {
      cached = true;  // already present (and busy): this copy stays private
      break;
    }
  }
  if (!cached) {
    // Entered as in use, so the loop below cannot drop the statement about to be returned.
    cache_.push_front(CacheEntry{std::string(sql), stmt, true});
    // Drop the least recently used statements that nobody holds.
    while (cache_.size() > kStatementCacheSize) {
      auto victim = cache_.end();
      for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        // Going front to back and keeping the last match finds the free entry unused for longest.
        if (!it->in_use) victim = it;
      }
      // With every entry lent out, the cache stays over its size until a later prepare.
      if (victim == cache_.end()) break;
      sqlite3_finalize(victim->stmt);
      cache_.erase(victim);
    }
    return Statement(this, stmt, true);
  }
  return Statement(this, stmt, false);
}

void Connection::release(sqlite3_stmt* stmt) {
  for (auto& entry : cache_) {
    if (entry.stmt == stmt) {
      entry.in_use = false;
      return;
    }
  }
  sqlite3_finalize(stmt);  // evicted while in use
}

Result<void> Connection::exec(const std::string& sql) {
  stop_writes_if_damaged();
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (is_damage_code(rc)) report_store_damage(file_, rc);
  if (rc != SQLITE_OK) {
    // The message is SQLite's memory: copied here, then freed.
    Error e(message != nullptr ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return fail(std::move(e));
  }
  return {};
}

Result<void> Connection::set_busy_timeout(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(last_error());
  // Remembered so that give_back_log can put it back after its own call.
  busy_timeout_ms_ = ms;
  return {};
}

// Copies the write-ahead log into the database and cuts the log file to nothing. True only when
// the checkpoint finished; a reader in the way gives false.
bool Connection::give_back_log() {
  if (db_ == nullptr || file_.empty() || store_damaged(file_)) return false;
  // Without a busy handler a reader in the way makes it a plain copy of what it can.
  sqlite3_busy_timeout(db_, 0);
  const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, busy_timeout_ms_);
  if (is_damage_code(rc)) report_store_damage(file_, rc);
  return rc == SQLITE_OK;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// ---- Transaction ----

// Inside an open transaction (a batch of writes the caller gathers) a transaction is a
// savepoint of it, so that it still rolls back on its own.
Result<Transaction> Transaction::begin(Connection& db, Kind kind) {
  // Autocommit is off exactly while a transaction is open. `kind` then has no effect, as the outer
  // transaction has already set the locking.
  const bool nested = !sqlite3_get_autocommit(db.handle());
  // Deeper levels share this name; SQLite applies RELEASE and ROLLBACK TO to the innermost
  // savepoint of that name.
  auto r = db.exec(nested ? "SAVEPOINT talvex_nested"
                          : kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return fail(std::move(r).error());
  return Transaction(&db, nested);
}

Transaction::~Transaction() {
  // Nothing to do after a commit, or where SQLite has already rolled the whole transaction back
  // after an error.
  if (db_ == nullptr || sqlite3_get_autocommit(db_->handle())) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow.
  if (auto rolled_back = db_->exec(nested_ ? "ROLLBACK TO talvex_nested; RELEASE talvex_nested" : "ROLLBACK");
      !rolled_back) {
    storage_log()->error("roll back a transaction: {}", rolled_back.error().full());
  }
}

Result<void> Transaction::commit() {
  Connection* db = db_;
  // A nested commit only joins its changes to the outer transaction; they are lost if that one
  // rolls back.
  auto r = db->exec(nested_ ? "RELEASE talvex_nested" : "COMMIT");
  if (!r) return r;  // the destructor rolls back what is left open
  db_ = nullptr;
  return {};
}

}  // namespace talvex::storage

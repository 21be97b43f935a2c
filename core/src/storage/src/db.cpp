#include "talvex/storage/db.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "log.hpp"
#include "talvex/codec/utf8.hpp"
#include "talvex/storage/private_files.hpp"
#include "talvex/try.hpp"

namespace talvex::storage {
namespace {

// The per-user data directory: $XDG_DATA_HOME (absolute only) or ~/.local/share.
std::optional<std::filesystem::path> user_data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  const char* home = std::getenv("HOME");
  std::string home_dir = home != nullptr ? home : "";
  if (home_dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      home_dir = pw->pw_dir;
    }
  }
  if (home_dir.empty()) return std::nullopt;
  return std::filesystem::path(home_dir) / ".local" / "share";
}

// Counts the columns named `column` of `table`; both names are constants of this file.
Result<std::int64_t> column_count(Connection& db, const std::string& table,
                                  const std::string& column) {
  TALVEX_TRY(auto st, db.prepare("SELECT COUNT(*) FROM pragma_table_info('" + table +
                                 "') WHERE name = '" + column + "'"));
  TALVEX_TRY(bool row, st.step());
  return row ? st.column_int(0) : 0;
}

constexpr const char* kCreationBatch = R"sql(
CREATE TABLE IF NOT EXISTS me (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS friends (
  endpoint_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  added_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_requests (
  endpoint_id TEXT PRIMARY KEY,
  claimed_name TEXT NOT NULL,
  asked_at INTEGER NOT NULL
);
-- Keys whose request the user rejected: their hellos make no new request.
CREATE TABLE IF NOT EXISTS rejected_requests (
  endpoint_id TEXT PRIMARY KEY,
  rejected_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  channel_id TEXT NOT NULL,
  sender TEXT NOT NULL,
  is_self INTEGER NOT NULL,
  body_cipher BLOB NOT NULL,
  ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_channel ON messages(channel_id, ts);
CREATE TABLE IF NOT EXISTS outbox (
  msg_id INTEGER PRIMARY KEY,
  to_peer TEXT NOT NULL,
  body_cipher BLOB NOT NULL,
  ts INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_peer ON outbox(to_peer);
-- addr_records: a last-writer-wins register by seq, loaded into an in-memory map at
-- start and persisted on each merge. body and sig are the verbatim self-certifying
-- signed bytes; seq and expires_at are copies of fields of the signed body, kept only
-- for cheap merging and garbage collection.
CREATE TABLE IF NOT EXISTS addr_records (
  endpoint_id TEXT PRIMARY KEY,
  body BLOB NOT NULL,
  sig BLOB NOT NULL,
  seq INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

constexpr const char* kMessagesTable = R"sql(
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  channel_id TEXT NOT NULL,
  sender TEXT NOT NULL,
  is_self INTEGER NOT NULL,
  body_cipher BLOB NOT NULL,
  ts INTEGER NOT NULL,
  msg_id INTEGER NOT NULL DEFAULT 0,
  delivered INTEGER NOT NULL DEFAULT 1,
  ts_received INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_messages_channel ON messages(channel_id, ts);
)sql";

// Serves the history page and the unread count, which order and filter by effective time:
// without it a 500-message page of a long conversation sorts the whole conversation.
constexpr const char* kEffectiveTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_effective ON messages(channel_id, "
    "(CASE WHEN ts_received > 0 THEN ts_received ELSE ts END), id)";

// Serves the lookups of one message of a conversation by its id: acknowledgements, deletions
// and the duplicate check of every incoming message.
constexpr const char* kMessageIdIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_msg_id ON messages(channel_id, msg_id)";

// Serves the unread count of every contact row: the peer's messages after the last read, counted
// in the index alone, however many own messages the conversation holds.
constexpr const char* kUnreadIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_unread ON messages(channel_id, is_self, "
    "(CASE WHEN ts_received > 0 THEN ts_received ELSE ts END))";

struct ColumnMigration {
  const char* table;
  const char* column;
  std::vector<const char*> statements;
};

const std::vector<ColumnMigration>& column_migrations() {
  static const std::vector<ColumnMigration> rows = {
      {"messages", "msg_id", {"ALTER TABLE messages ADD COLUMN msg_id INTEGER NOT NULL DEFAULT 0"}},
      {"messages", "delivered",
       {"ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 1"}},
      {"messages", "ts_received",
       {"ALTER TABLE messages ADD COLUMN ts_received INTEGER NOT NULL DEFAULT 0"}},
      {"friends", "name_is_custom",
       {"ALTER TABLE friends ADD COLUMN name_is_custom INTEGER NOT NULL DEFAULT 0"}},
      {"friends", "last_read_ts",
       {"ALTER TABLE friends ADD COLUMN last_read_ts INTEGER NOT NULL DEFAULT 0"}},
      {"friends", "username",
       {"ALTER TABLE friends ADD COLUMN username TEXT",
        "ALTER TABLE friends ADD COLUMN username_pinned INTEGER NOT NULL DEFAULT 0"}},
      {"friends", "muted", {"ALTER TABLE friends ADD COLUMN muted INTEGER NOT NULL DEFAULT 0"}},
  };
  return rows;
}

Result<bool> table_exists(Connection& db, const std::string& name) {
  TALVEX_TRY(auto st, db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  st.bind(1, name);
  return st.step();
}

// A history table from before bodies were encrypted cannot be re-encrypted here (no key
// yet). Its rows are kept in a side table rather than dropped; only an empty one goes.
Result<void> replace_plaintext_history(Connection& db) {
  std::int64_t rows = -1;  // unknown when the count fails: keep the rows to be safe
  if (auto st = db.prepare("SELECT COUNT(*) FROM messages")) {
    if (auto row = st->step(); row && *row) rows = st->column_int(0);
  }
  std::string batch;
  if (rows == 0) {
    batch = "DROP TABLE IF EXISTS messages;";
  } else {
    std::string aside = "messages_plaintext_backup";
    for (int n = 2;; ++n) {
      TALVEX_TRY(bool taken, table_exists(db, aside));
      if (!taken) break;
      aside = "messages_plaintext_backup_" + std::to_string(n);
    }
    storage_log()->warn(
        "messages schema migration: keeping {} pre-encryption plaintext rows in table {} "
        "(cannot re-encrypt without the at-rest key)",
        rows < 0 ? std::string("an unknown number of") : std::to_string(rows), aside);
    // The index name is global: it must not stay attached to the side table.
    batch = "DROP INDEX IF EXISTS idx_messages_channel; ALTER TABLE messages RENAME TO " +
            aside + ";";
  }
  TALVEX_TRY(auto tx, Transaction::begin(db));
  TALVEX_CHECK(db.exec(batch + kMessagesTable));
  return tx.commit();
}

// Whether the file's owner-write bit is clear. SQLite asks the system, which lets root write
// whatever the mode says: the mode is read here, so a store its owner made read-only, or one
// in a folder made so, is never written, whoever runs the program.
bool owner_may_not_write(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

}  // namespace

std::int64_t unix_seconds() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : s;
}

std::int64_t unix_millis() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : ms;
}

Result<std::filesystem::path> db_path() {
  if (const char* dir = std::getenv("TALVEX_DATA_DIR"); dir != nullptr && codec::valid_utf8(dir)) {
    return std::filesystem::path(dir) / kDbFileName;
  }
  auto home = user_data_home();
  if (!home) return fail("could not resolve data dir");
  return *home / "talvex" / kDbFileName;
}

Result<std::filesystem::path> data_dir() {
  TALVEX_TRY(auto path, db_path());
  if (!path.has_filename() || path == path.root_path()) return fail("data_dir parent");
  return path.parent_path();
}

Result<Connection> open_db(std::chrono::milliseconds held_wait) {
  TALVEX_TRY(auto path, db_path());
  auto opened = open_db_at(path, held_wait);
  if (opened && path.has_parent_path()) note_open_folder(path.parent_path());
  return opened;
}

Result<Connection> open_db_at(const std::filesystem::path& path, std::chrono::milliseconds held_wait) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    create_private_directories(parent, ec);
    if (ec) return fail(Error(ec.message()).context("create data dir"));
  }
  const int access = owner_may_not_write(path) || owner_may_not_write(parent.empty() ? "." : parent)
                         ? SQLITE_OPEN_READONLY
                         : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  auto opened = Connection::open(path.string(), access | SQLITE_OPEN_NOMUTEX);
  if (!opened) return fail(std::move(opened).error().context("open " + path.string()));
  Connection db = std::move(opened).value();
  // Before the journal mode: SQLite gives the -wal file the database file's mode.
  restrict_db_files(path);
  // First: while another program of ours still holds the store (a rollback's crashed build
  // in its last moments), the first read waits for it.
  TALVEX_CHECK(db.set_busy_timeout(static_cast<int>(held_wait.count())));
  TALVEX_CHECK(db.exec("PRAGMA journal_mode = WAL"));
  TALVEX_CHECK(db.exec("PRAGMA synchronous = NORMAL"));
  // Statement journals in memory: an insert with AUTOINCREMENT or OR REPLACE keeps one, and in
  // a temporary file every insert of a long transaction wrote pages to disk.
  TALVEX_CHECK(db.exec("PRAGMA temp_store = MEMORY"));
  TALVEX_CHECK(schema(db));
  TALVEX_CHECK(db.set_busy_timeout(kBusyTimeoutMs));
  return db;
}

Result<void> schema(Connection& db) {
  TALVEX_CHECK(db.exec(kCreationBatch));
  TALVEX_TRY(auto encrypted, column_count(db, "messages", "body_cipher"));
  if (encrypted == 0) {
    TALVEX_CHECK(replace_plaintext_history(db));
  }
  for (const auto& m : column_migrations()) {
    TALVEX_TRY(auto present, column_count(db, m.table, m.column));
    if (present != 0) continue;
    for (const char* sql : m.statements) {
      TALVEX_CHECK(db.exec(sql));
    }
  }
  TALVEX_CHECK(db.exec(kEffectiveTimeIndex));
  TALVEX_CHECK(db.exec(kUnreadIndex));
  return db.exec(kMessageIdIndex);
}

}  // namespace talvex::storage

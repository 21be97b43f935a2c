// Opening the database: where it lives, its pragmas, the schema and every migration.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "fixture.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::storage {
namespace {

using testing::columns;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Stores are opened in fresh, outdated, damaged and locked-down surroundings, and then the schema,
// the surviving rows, the file modes and the log are checked. Older stores are built with plain
// SQL on a raw connection, which skips the migrations, and are then opened the normal way.
// Environment, umask and working directory belong to the whole process, so tests that change them
// put them back. Permission tests hand their work to a child process under another user when run
// as root. The last tests cover statements, transactions and the indexes behind frequent queries.
const std::vector<std::string> kMessageColumns = {"id", "channel_id", "sender", "is_self",
                                                  "body_cipher", "ts", "msg_id", "delivered",
                                                  "ts_received"};
// The order is part of the expectation: ALTER TABLE appends its columns at the end, so a migrated
// table matches a fresh one only if columns are added in this sequence.
const std::vector<std::string> kFriendColumns = {"endpoint_id", "name", "added_at",
                                                 "name_is_custom", "last_read_ts", "username",
                                                 "username_pinned", "muted"};

// ifnull is needed because the indexes SQLite makes for keys have no SQL text, and joining NULL to
// a string would turn the whole line into NULL.
std::string schema_dump(Connection& db) {
  std::string out;
  auto st = db.prepare("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master "
                       "ORDER BY name");
  while (st && *st->step()) out += st->column_text(0) + "\n";
  return out;
}

std::string pragma(Connection& db, const std::string& name) {
  auto st = db.prepare("PRAGMA " + name);
  if (!st || !*st->step()) return "?";
  return st->column_text(0);
}

// Throws instead of using ASSERT, which works in functions returning void alone; GoogleTest
// reports the exception as a failure of the running test.
std::int64_t scalar(Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) throw std::runtime_error(st.error().full());
  auto row = st->step();
  if (!row || !*row) throw std::runtime_error("no row: " + sql);
  return st->column_int(0);
}

// Makes a database file with the given statements, as an older program version left it.
void make_old_db(const TempDir& dir, const std::string& sql) {
  // Opens the file without the schema setup, so it holds just what sql creates. The connection
  // closes on return, before the test opens the store properly.
  auto raw = Connection::open(testing::store_file(dir).string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(raw) << raw.error().full();
  ASSERT_TRUE(raw->exec(sql)) << sql;
}

TEST(OpenDb, FreshDatabaseHasTheFullSchemaAndPragmas) {
  TempDir dir;
  {
    // The scope ends this connection, so the store is opened again from the file below.
    auto db = testing::open_store(dir);
    EXPECT_EQ(columns(db, "messages"), kMessageColumns);
    EXPECT_EQ(columns(db, "friends"), kFriendColumns);
    EXPECT_EQ(columns(db, "me"), (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(columns(db, "pending_requests"),
              (std::vector<std::string>{"endpoint_id", "claimed_name", "asked_at"}));
    EXPECT_EQ(columns(db, "outbox"),
              (std::vector<std::string>{"msg_id", "to_peer", "body_cipher", "ts", "created_at"}));
    EXPECT_EQ(columns(db, "addr_records"),
              (std::vector<std::string>{"endpoint_id", "body", "sig", "seq", "expires_at",
                                        "updated_at"}));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                         "('idx_messages_channel', 'idx_outbox_peer')"),
              2);
    EXPECT_EQ(pragma(db, "journal_mode"), "wal");
    EXPECT_EQ(pragma(db, "synchronous"), "1");  // NORMAL
    EXPECT_EQ(pragma(db, "busy_timeout"), "5000");
  }
  auto first = testing::open_store(dir);
  const std::string before = schema_dump(first);
  auto second = testing::open_store(dir);
  // Equal dumps show that opening an up-to-date store runs no migration that changes the schema.
  EXPECT_EQ(schema_dump(second), before);
}

// The start of name is more than a label: the migration test uses it to choose which table's row
// to check.
struct OldShape {
  const char* name;
  const char* sql;
};

// Every older table shape the migrations know, each holding a row that must survive.
const OldShape kOldShapes[] = {
    {"messages with only the first six columns",
     "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, channel_id TEXT NOT NULL, "
     "sender TEXT NOT NULL, is_self INTEGER NOT NULL, body_cipher BLOB NOT NULL, ts INTEGER NOT "
     "NULL); INSERT INTO messages(channel_id, sender, is_self, body_cipher, ts) "
     "VALUES('c', 's', 1, x'01', 7);"},
    {"messages with msg_id",
     "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, channel_id TEXT NOT NULL, "
     "sender TEXT NOT NULL, is_self INTEGER NOT NULL, body_cipher BLOB NOT NULL, ts INTEGER NOT "
     "NULL, msg_id INTEGER NOT NULL DEFAULT 0); INSERT INTO messages(channel_id, sender, is_self, "
     "body_cipher, ts) VALUES('c', 's', 1, x'01', 7);"},
    {"messages with msg_id and delivered",
     "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, channel_id TEXT NOT NULL, "
     "sender TEXT NOT NULL, is_self INTEGER NOT NULL, body_cipher BLOB NOT NULL, ts INTEGER NOT "
     "NULL, msg_id INTEGER NOT NULL DEFAULT 0, delivered INTEGER NOT NULL DEFAULT 1); INSERT INTO "
     "messages(channel_id, sender, is_self, body_cipher, ts) VALUES('c', 's', 1, x'01', 7);"},
    {"friends with the first three columns",
     "CREATE TABLE friends (endpoint_id TEXT PRIMARY KEY, name TEXT NOT NULL, added_at INTEGER "
     "NOT NULL); INSERT INTO friends VALUES('f', 'Ann', 5);"},
    {"friends with name_is_custom",
     "CREATE TABLE friends (endpoint_id TEXT PRIMARY KEY, name TEXT NOT NULL, added_at INTEGER "
     "NOT NULL, name_is_custom INTEGER NOT NULL DEFAULT 0); INSERT INTO friends VALUES('f', "
     "'Ann', 5, 0);"},
    {"friends with last_read_ts",
     "CREATE TABLE friends (endpoint_id TEXT PRIMARY KEY, name TEXT NOT NULL, added_at INTEGER "
     "NOT NULL, name_is_custom INTEGER NOT NULL DEFAULT 0, last_read_ts INTEGER NOT NULL DEFAULT "
     "0); INSERT INTO friends VALUES('f', 'Ann', 5, 0, 0);"},
    {"friends with username, without muted",
     "CREATE TABLE friends (endpoint_id TEXT PRIMARY KEY, name TEXT NOT NULL, added_at INTEGER "
     "NOT NULL, name_is_custom INTEGER NOT NULL DEFAULT 0, last_read_ts INTEGER NOT NULL DEFAULT "
     "0, username TEXT, username_pinned INTEGER NOT NULL DEFAULT 0); INSERT INTO friends "
     "VALUES('f', 'Ann', 5, 0, 0, NULL, 0);"},
};

TEST(OpenDb, MigratesEveryOlderTableShapeKeepingRows) {
  // Each shape brings one of the two tables, so opening has to migrate that one and create the
  // other, and both column lists are checked every time.
  for (const auto& shape : kOldShapes) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    make_old_db(dir, shape.sql);
    auto db = testing::open_store(dir);
    EXPECT_EQ(columns(db, "messages"), kMessageColumns);
    EXPECT_EQ(columns(db, "friends"), kFriendColumns);
    if (std::string(shape.name).starts_with("messages")) {
      // Columns added later must take defaults that suit old rows: delivered is 1, so old messages
      // don't look pending, and ts_received is 0, so ordering falls back to ts, here 7.
      EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages WHERE channel_id = 'c' AND ts = 7 AND "
                           "msg_id = 0 AND delivered = 1 AND ts_received = 0"),
                1);
    } else {
      EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM friends WHERE name = 'Ann' AND added_at = 5 "
                           "AND name_is_custom = 0 AND last_read_ts = 0 AND username IS NULL "
                           "AND username_pinned = 0 AND muted = 0"),
                1);
    }
  }
}

TEST(OpenDb, FriendsWithUsernameButNoPinnedFlagIsNotRepaired) {
  TempDir dir;
  make_old_db(dir,
              "CREATE TABLE friends (endpoint_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
              "added_at INTEGER NOT NULL, username TEXT);");
  auto db = testing::open_store(dir);
  // The presence of username decides for the pair: since it is there, username_pinned isn't added,
  // while the other three columns are appended behind it. That is why the order differs from
  // kFriendColumns.
  EXPECT_EQ(columns(db, "friends"),
            (std::vector<std::string>{"endpoint_id", "name", "added_at", "username",
                                      "name_is_custom", "last_read_ts", "muted"}));
}

// The older history has a readable body column where the current table has body_cipher. No key is
// at hand while opening, so these rows can't be sealed at that point.
constexpr const char* kPlaintextHistory =
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, channel_id TEXT NOT NULL, "
    "sender TEXT NOT NULL, is_self INTEGER NOT NULL, body TEXT NOT NULL, ts INTEGER NOT NULL);";

TEST(OpenDb, PlaintextHistoryIsSetAsideNotDropped) {
  TempDir dir;
  make_old_db(dir, std::string(kPlaintextHistory) +
                       "INSERT INTO messages(channel_id, sender, is_self, body, ts) VALUES"
                       "('c', 's', 0, 'one', 1), ('c', 's', 0, 'two', 2), ('c', 's', 1, 'three', 3);");
  // Created before the store is opened, because the warning is written during the migration.
  LogCapture log;
  auto db = testing::open_store(dir);
  EXPECT_EQ(columns(db, "messages"), kMessageColumns);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages_plaintext_backup"), 3);
  EXPECT_NE(log.text().find("warning talvex_core::storage messages schema migration: keeping 3 "
                            "pre-encryption plaintext rows"),
            std::string::npos)
      << log.text();
  // The index belongs to the new table, so the history queries stay fast.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_messages_channel' "
                       "AND tbl_name = 'messages'"),
            1);

  // With the key (at the next unlock) the rows move into the history sealed; nothing stays in clear.
  const auto key = testing::random_key();
  // Returns the number of rows moved. The backup table disappears along with the plain text, as
  // the next check shows.
  EXPECT_EQ(seal_plaintext_backups(db, key).value(), 3);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'messages_plain%'"), 0);
  auto st = db.prepare("SELECT body_cipher, is_self, ts FROM messages WHERE channel_id = 'c' ORDER BY id");
  ASSERT_TRUE(st);
  std::vector<std::string> bodies;
  while (*st->step()) {
    auto plain = open_blob(key, st->column_blob(0));
    ASSERT_TRUE(plain);
    bodies.emplace_back(plain->begin(), plain->end());
    // bodies already includes the current row, so its size is the row's number: the third alone is
    // an own message, and the times are 1, 2 and 3.
    EXPECT_EQ(st->column_bool(1), bodies.size() == 3);
    EXPECT_EQ(st->column_int(2), static_cast<std::int64_t>(bodies.size()));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three"}));
  // With no backup table left, a repeated call has nothing to move and still succeeds, so it can
  // run at every unlock.
  EXPECT_EQ(seal_plaintext_backups(db, key).value(), 0);
}

TEST(OpenDb, EmptyPlaintextHistoryIsRecreatedSilently) {
  TempDir dir;
  make_old_db(dir, kPlaintextHistory);
  LogCapture log;
  auto db = testing::open_store(dir);
  EXPECT_EQ(columns(db, "messages"), kMessageColumns);
  // Without rows there is nothing to preserve, so the old table gives way with neither a backup
  // nor a warning.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'messages_plain%'"), 0);
  EXPECT_EQ(log.text(), "");
}

TEST(DataDir, Resolution) {
  TempDir dir;
  // Both fallbacks are set for the whole test, and the inner scopes change one variable at a time.
  // The order is TALVEX_DATA_DIR, then XDG_DATA_HOME, then .local/share under HOME.
  ScopedEnv xdg("XDG_DATA_HOME", (dir.path() / "xdg").string());
  ScopedEnv home("HOME", (dir.path() / "home").string());
  {
    ScopedEnv env("TALVEX_DATA_DIR", std::nullopt);
    EXPECT_EQ(*db_path(), dir.path() / "xdg" / "talvex" / "talvex.sqlite");
    EXPECT_EQ(*data_dir(), dir.path() / "xdg" / "talvex");
  }
  {
    ScopedEnv env("TALVEX_DATA_DIR", "\xff\xfe");  // not UTF-8: ignored
    EXPECT_EQ(*data_dir(), dir.path() / "xdg" / "talvex");
  }
  {
    ScopedEnv env("TALVEX_DATA_DIR", std::nullopt);
    ScopedEnv relative_xdg("XDG_DATA_HOME", "relative/dir");  // only absolute values count
    EXPECT_EQ(*data_dir(), dir.path() / "home" / ".local" / "share" / "talvex");
  }
  {
    // Set but empty is a value of its own and doesn't fall through to XDG_DATA_HOME. It gives an
    // empty folder, which makes the database path relative to the working directory.
    ScopedEnv env("TALVEX_DATA_DIR", "");
    EXPECT_EQ(db_path()->string(), "talvex.sqlite");
    EXPECT_EQ(data_dir()->string(), "");
  }
}

TEST(DataDir, OpenCreatesAMissingDirectory) {
  TempDir dir;
  // Two levels are missing, so creating just the last one would fail.
  const auto nested = dir.path() / "a" / "b";
  ScopedEnv env("TALVEX_DATA_DIR", nested.string());
  auto db = open_db();
  ASSERT_TRUE(db) << db.error().full();
  EXPECT_TRUE(std::filesystem::exists(nested / "talvex.sqlite"));
  EXPECT_EQ(*data_dir(), nested);
}

// Under the usual umask the store is still readable by its owner alone, and files an older
// version left readable by others are taken back.
TEST(DataDir, DirectoryAndStoreFilesAreTheOwnersAlone) {
  TempDir dir;
  // This umask would let new files come out as 0644 and folders as 0755, so the stricter modes
  // below must be set by the store itself. The old mask is kept for the end, as it applies to the
  // whole process.
  const mode_t old_umask = umask(022);
  const auto data = dir.path() / "home" / "talvex";
  // The path is taken by value because concat changes it in place. A missing file gives 0, which
  // the check for "-shm" relies on.
  const auto mode_of = [](std::filesystem::path p, const char* suffix = "") {
    struct stat st {};
    return stat(p.concat(suffix).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  };
  auto db = open_db_at(data / "talvex.sqlite");
  ASSERT_TRUE(db) << db.error().full();
  // A write makes sure that the log file exists with content before its mode is looked at.
  ASSERT_TRUE(set_setting(*db, "k", "v"));
  for (const char* suffix : {"", "-wal"}) EXPECT_EQ(mode_of(data / "talvex.sqlite", suffix), 0600u) << suffix;
  EXPECT_EQ(mode_of(data / "talvex.sqlite", "-shm"), 0u) << "the log's index is kept in memory";
  EXPECT_EQ(mode_of(data), 0700u);
  // The parent was missing too, and folders created on the way get the same private mode as the
  // data folder.
  EXPECT_EQ(mode_of(data.parent_path()), 0700u);

  // The "-shm" file as an earlier build left it.
  const char* const kFiles[] = {"", "-wal", "-shm"};
  std::ofstream((data / "talvex.sqlite").concat("-shm").string()) << "";
  // chmod isn't subject to the umask, so the three files really have 0644 before the second open
  // has to narrow them.
  for (const char* suffix : kFiles) chmod((data / "talvex.sqlite").concat(suffix).c_str(), 0644);
  auto again = open_db_at(data / "talvex.sqlite");
  ASSERT_TRUE(again) << again.error().full();
  for (const char* suffix : kFiles) EXPECT_EQ(mode_of(data / "talvex.sqlite", suffix), 0600u) << suffix;
  umask(old_umask);
}

// Runs `body` in the working directory `dir`, restoring the old one.
template <class F>
void in_directory(const std::filesystem::path& dir, F body) {
  // The working directory is shared by the whole process, so body should finish its relative path
  // work before returning.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(old);
}

TEST(DataDir, EmptyValueUsesTheWorkingDirectory) {
  TempDir dir;
  ScopedEnv env("TALVEX_DATA_DIR", "");
  in_directory(dir.path(), [] {
    auto db = open_db();
    ASSERT_TRUE(db) << db.error().full();
  });
  // Checked by absolute path after the old directory is back, so the store was created in the
  // directory that was current at the time of opening.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "talvex.sqlite"));
}

TEST(DataDir, ValueThatLooksLikeAUriIsAPlainPath) {
  TempDir dir;
  // Read as an SQLite URI, this would name a file "data" opened read-only. Here it has to become a
  // folder with exactly these characters in its name, and the write inside shows that mode=ro has
  // no effect.
  ScopedEnv env("TALVEX_DATA_DIR", "file:data?mode=ro");
  in_directory(dir.path(), [] {
    auto db = open_db();
    ASSERT_TRUE(db) << db.error().full();
    ASSERT_TRUE(set_setting(*db, "k", "v"));
  });
  const auto literal = dir.path() / "file:data?mode=ro" / "talvex.sqlite";
  ASSERT_TRUE(std::filesystem::exists(literal));
  auto reopened = open_db_at(literal);
  ASSERT_TRUE(reopened);
  // The one row is the setting written above, so the reopened file is the same store and not a
  // new, empty one.
  EXPECT_EQ(scalar(*reopened, "SELECT COUNT(*) FROM me"), 1);
}

TEST(OpenDb, FileThatIsNotSqliteIsRefusedAndKept) {
  TempDir dir;
  // The junk must not be empty: SQLite takes a file of zero bytes for a new database and would
  // fill it instead of refusing it.
  const std::string junk(4096, 'x');
  std::ofstream(testing::store_file(dir), std::ios::binary) << junk;
  auto db = open_db_at(testing::store_file(dir));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "file is not a database");
  EXPECT_EQ(testing::read_text(testing::store_file(dir)), junk);
}

// Runs `check` as an unprivileged user when the tests run as root (root ignores modes).
template <class F>
std::string as_unprivileged(F check) {
  // Any other user is bound by file modes already, so check can run in this process.
  if (geteuid() != 0) return check();
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // The child works on a copy of the memory, so a failed expectation inside check wouldn't reach
  // the parent. The returned string on the pipe is the one result that comes back.
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group has to change first: once the user id is no longer root's, the process may not
    // change its group.
    std::string out = (setgid(65534) == 0 && setuid(65534) == 0) ? check() : "setuid failed";
    (void)!write(fds[1], out.data(), out.size());
    // Leaves without running exit handlers or the destructors of the copied test objects, which
    // belong to the parent.
    _exit(0);
  }
  // The parent must give up its writing end, or read would never see the end of the data and the
  // loop below would wait forever.
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // Collects the finished child, which would otherwise remain as a zombie.
  waitpid(pid, nullptr, 0);
  return out;
}

TEST(OpenDb, ReadOnlyDataDirectory) {
  TempDir dir;
  // Lets the unprivileged user pass through to the folder below, so the refusal comes from that
  // folder's mode and not from its parent.
  chmod(dir.path().c_str(), 0755);
  const auto data = dir.path() / "data";
  std::filesystem::create_directory(data);
  chmod(data.c_str(), 0555);
  const auto path = (data / "talvex.sqlite").string();
  const std::string result = as_unprivileged([&] {
    auto db = open_db_at(data / "talvex.sqlite");
    return db ? std::string("opened") : db.error().full();
  });
  // The file doesn't exist yet, so the failure is one of creating it, and the error names the
  // path. The second half has an existing file and gets SQLite's message about a read-only
  // database instead.
  EXPECT_EQ(result, "open " + path + ": unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(data / "talvex.sqlite"));

  // A database that exists in a directory that became read-only: refused, not changed.
  chmod(data.c_str(), 0755);
  {
    auto db = open_db_at(data / "talvex.sqlite");
    ASSERT_TRUE(db);
  }
  // The file itself is writable for everyone, which leaves the folder as the obstacle: the log
  // can't be created next to the database.
  chmod(path.c_str(), 0666);
  const std::string before = testing::read_text(path);
  chmod(data.c_str(), 0555);
  const std::string second = as_unprivileged([&] {
    auto db = open_db_at(data / "talvex.sqlite");
    return db ? std::string("opened") : db.error().full();
  });
  EXPECT_EQ(second, "attempt to write a readonly database");
  EXPECT_EQ(testing::read_text(path), before);
  // Gives the folder its write permission back, without which its entries couldn't be deleted.
  chmod(data.c_str(), 0755);
}

// Four octal digits hold the largest mode used here, 07777, and the buffer has room for them. As
// text, a failed comparison reads as 0600 rather than 384.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Modes only narrow: rights of the group and of others are taken away from the store's files, the
// owner's are kept, so a store its owner made read-only is refused at every start and never
// written; a folder that exists is left as it is. Root, whom the
// system lets write any file, is held to the mode as well; when the tests run as root, each case
// also runs as a user who owns the store.
TEST(OpenDb, ModesOfTheStoreOnlyNarrow) {
  struct Case {
    mode_t folder, file;
    bool opens;
    mode_t folder_after, file_after;
  };
  // 0444 becomes 0400: the others lose their right, and the owner doesn't gain one. In the last
  // case the folder forbids writing, so the store is refused, and yet its file is still narrowed
  // from 0644 to 0600.
  const Case cases[] = {
      {0700, 0644, true, 0700, 0600}, {0700, 0666, true, 0700, 0600}, {0700, 0640, true, 0700, 0600},
      {0700, 0600, true, 0700, 0600}, {0700, 0400, false, 0700, 0400}, {0700, 0444, false, 0700, 0400},
      {0755, 0600, true, 0755, 0600}, {0750, 0644, true, 0750, 0600}, {0500, 0600, false, 0500, 0600},
      {0555, 0644, false, 0555, 0600},
  };
  const auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  // Opening alone isn't enough to count as "opened"; a setting must be written too. The outcome is
  // a string because it may have to travel back from the child process.
  const auto open_and_write = [](const std::filesystem::path& path) {
    auto db = open_db_at(path);
    if (!db) return db.error().full();
    auto written = set_setting(*db, "k", "w");
    return written ? std::string("opened") : written.error().full();
  };
  // The first round runs as the current user. Root adds a second one, so both the explicit check
  // that binds root and the system's own enforcement are covered.
  std::vector<bool> owners_unprivileged{false};
  if (geteuid() == 0) owners_unprivileged.push_back(true);
  for (const bool unprivileged : owners_unprivileged) {
    for (const auto& c : cases) {
      SCOPED_TRACE(octal(c.folder) + " " + octal(c.file) + (unprivileged ? " unprivileged" : " this user"));
      TempDir dir;
      chmod(dir.path().c_str(), 0755);
      const auto data = dir.path() / "data";
      const auto path = data / "talvex.sqlite";
      {
        // The connection is closed before the owner changes. On the last close SQLite folds the
        // log into the main file and removes it, so folder and file are all that has to be handed
        // over.
        auto db = open_db_at(path);
        ASSERT_TRUE(db) << db.error().full();
        ASSERT_TRUE(set_setting(*db, "k", "v"));
      }
      // The store belongs to the user who opens it.
      if (unprivileged) {
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      }
      chmod(path.c_str(), c.file);
      chmod(data.c_str(), c.folder);
      const std::string before = testing::read_text(path);
      // The second start meets the modes the first one left, so narrowing must be stable and a
      // refusal must not open the way for the next attempt.
      for (const char* start : {"first start", "second start"}) {
        const std::string outcome =
            unprivileged ? as_unprivileged([&] { return open_and_write(path); }) : open_and_write(path);
        EXPECT_EQ(outcome == "opened", c.opens) << start << ": " << outcome;
        EXPECT_EQ(octal(mode_of(data)), octal(c.folder_after)) << start;
        EXPECT_EQ(octal(mode_of(path)), octal(c.file_after)) << start;
        if (!c.opens) {
          EXPECT_TRUE(testing::read_text(path) == before) << start << ": the store was written";
          EXPECT_EQ(outcome, "attempt to write a readonly database") << start;
        }
      }
      // Restores the owner's right to write, so that the folders set to 0500 and 0555 can be
      // emptied again.
      chmod(data.c_str(), 0700);
    }
  }
}

// A data folder named by TALVEX_DATA_DIR that exists (a shared one, say) is not the program's to
// narrow: it keeps its mode, the store's files in it are private all the same, and the log says
// that others may look in. A folder the program makes is its owner's alone, and nothing is said.
TEST(OpenDb, AnExistingDataFolderKeepsItsMode) {
  const auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  // 0775 lets others list and the group write, 0711 lets others merely pass through, and 0700
  // shuts them out. Even the bare right to pass through is enough for the warning.
  for (const mode_t folder : {mode_t{0775}, mode_t{0711}, mode_t{0700}}) {
    SCOPED_TRACE(octal(folder));
    TempDir dir;
    const auto shared = dir.path() / "shared";
    std::filesystem::create_directory(shared);
    // Set separately after the creation, since the umask would otherwise remove bits from 0775.
    chmod(shared.c_str(), folder);
    ScopedEnv env("TALVEX_DATA_DIR", shared.string());
    LogCapture log;
    {
      auto db = open_db();
      ASSERT_TRUE(db) << db.error().full();
      ASSERT_TRUE(set_setting(*db, "k", "v"));
      EXPECT_EQ(octal(mode_of(shared)), octal(folder));
      for (const char* suffix : {"", "-wal"}) {
        EXPECT_EQ(octal(mode_of(shared.string() + "/talvex.sqlite" + suffix)), "0600") << suffix;
      }
    }
    const std::string said = "data folder " + shared.string() + " lets others in (mode " + octal(folder) + ")";
    // One comparison covers both directions: the warning must be there for 0775 and 0711 and must
    // be missing for 0700.
    EXPECT_EQ(log.text().find(said) != std::string::npos, folder != 0700) << log.text();
  }

  TempDir dir;
  const auto made = dir.path() / "new" / "data";
  ScopedEnv env("TALVEX_DATA_DIR", made.string());
  LogCapture log;
  // The connection is a temporary that closes at once; the folder's mode and the log are what
  // count here.
  ASSERT_TRUE(open_db());
  EXPECT_EQ(octal(mode_of(made)), "0700");
  EXPECT_EQ(log.text().find("lets others in"), std::string::npos) << log.text();
}

TEST(Sqlite, StatementCacheEvictsAndAllowsNestedUse) {
  TempDir dir;
  auto db = testing::open_store(dir);
  // Forty different texts pass through the statement cache, and each query must give its own
  // number. A statement reused for the wrong text would return another one.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(scalar(db, "SELECT " + std::to_string(i)), i);
  }
  auto outer = db.prepare("SELECT 1");
  ASSERT_TRUE(outer);
  ASSERT_TRUE(*outer->step());
  auto inner = db.prepare("SELECT 1");  // same text while the first is in use
  ASSERT_TRUE(inner);
  ASSERT_TRUE(*inner->step());
  // Read after the inner statement has stepped: had both shared one cached statement, preparing
  // the second would have disturbed the row the outer one stands on.
  EXPECT_EQ(outer->column_int(0), 1);
  EXPECT_EQ(inner->column_int(0), 1);
}

TEST(Sqlite, FailedTransactionRollsBack) {
  TempDir dir;
  auto db = testing::open_store(dir);
  {
    // The transaction belongs to the connection, so the insert through db is part of it. Leaving
    // the scope without commit undoes the insert.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO me VALUES('a', 'b')"));
  }
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM me"), 0);
}

// Inside a batch a transaction is a savepoint: it rolls back alone, and commits with the batch.
TEST(Sqlite, TransactionInsideAnOpenOneIsASavepoint) {
  TempDir dir;
  auto db = testing::open_store(dir);
  ASSERT_TRUE(db.exec("BEGIN"));
  ASSERT_TRUE(db.exec("INSERT INTO me VALUES('batch', '1')"));
  {
    // SQLite refuses a BEGIN inside an open transaction, so success here already means that
    // another way was taken. Without a commit, "dropped" goes at the end of the scope while
    // "batch" stays.
    auto failed = Transaction::begin(db);
    ASSERT_TRUE(failed) << failed.error().full();
    ASSERT_TRUE(db.exec("INSERT INTO me VALUES('dropped', '1')"));
  }
  {
    // Asking for an immediate transaction must also work inside an open one, although a savepoint
    // has no such kind.
    auto kept = Transaction::begin(db, Transaction::Kind::Immediate);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(db.exec("INSERT INTO me VALUES('kept', '1')"));
    // Ends the savepoint only; "kept" becomes permanent with the COMMIT of the outer batch.
    ASSERT_TRUE(kept->commit());
  }
  ASSERT_TRUE(db.exec("COMMIT"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM me WHERE key IN ('batch', 'kept')"), 2);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM me WHERE key = 'dropped'"), 0);
}

// Acknowledgements, deletions and the duplicate check look a message up by conversation and
// id on every message: an index serves them, not a scan of the table.
TEST(Sqlite, MessageIdLookupsUseAnIndex) {
  TempDir dir;
  auto db = testing::open_store(dir);
  // The two statements stand for the duplicate check on incoming messages and for the
  // acknowledgement of own ones, so both values of is_self are covered.
  for (const char* sql : {"SELECT 1 FROM messages WHERE channel_id = 'a' AND msg_id = 5 AND is_self = 0",
                          "UPDATE messages SET delivered = 1 WHERE channel_id = 'a' AND msg_id = 5 AND is_self = 1"}) {
    // SQLite then describes the plan instead of running the statement, so the UPDATE changes
    // nothing. The readable description is in column 3.
    auto st = db.prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
    ASSERT_TRUE(st);
    std::string plan;
    while (*st->step()) plan += st->column_text(3) + "\n";
    EXPECT_NE(plan.find("idx_messages_msg_id"), std::string::npos) << sql << "\n" << plan;
  }
}

// Every contact row counts its unread messages: the search reaches only the peer's messages
// after the last read, so a conversation of many own messages costs nothing to count.
TEST(Sqlite, UnreadCountSearchesOnlyTheUnreadRows) {
  TempDir dir;
  auto db = testing::open_store(dir);
  // SQLite uses an index on an expression when the query has the same expression, so this CASE
  // must stay in step with the one in the index and in the counting query.
  auto st = db.prepare(
      "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM messages WHERE channel_id = 'a' AND is_self = 0 AND "
      "(CASE WHEN ts_received > 0 THEN ts_received ELSE ts END) > 5");
  ASSERT_TRUE(st);
  std::string plan;
  while (*st->step()) plan += st->column_text(3) + "\n";
  // The whole text is compared because the last term is the important one: with the two equalities
  // alone, the search would still walk through all messages of the peer, read ones included.
  EXPECT_NE(plan.find("USING INDEX idx_messages_unread (channel_id=? AND is_self=? AND <expr>>?)"), std::string::npos)
      << plan;
}

}  // namespace
}  // namespace talvex::storage

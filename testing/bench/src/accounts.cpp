/*
 * Builds accounts on disk for bench runs, and counts a peer's unsent messages while it runs.
 * make_account comes first; befriend and queue_message then open that store again and write to it
 * directly, so they belong before the peer program starts and takes the store. outbox_size works
 * on a copy and can be called during the run. Failed storage calls turn into std::runtime_error
 * naming the step.
 */
#include "accounts.hpp"

#include <sodium.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "talvex/codec/hex.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/storage/sqlite.hpp"

namespace fs = std::filesystem;

namespace talvex::bench {

// The returned Account carries the folder and public key but not the passphrase, which the caller
// must keep for queue_message.
Account make_account(const fs::path& dir, const std::string& passphrase, const std::string& nickname) {
  fs::create_directories(dir);
  auto db = storage::open_db_at(dir / storage::kDbFileName);
  if (!db) throw std::runtime_error("open store: " + db.error().full());
  auto created = storage::create_identity(*db, passphrase);
  if (!created) throw std::runtime_error("create identity: " + created.error().full());
  if (auto set = storage::set_setting(*db, "nickname", nickname); !set) {
    throw std::runtime_error("nickname: " + set.error().full());
  }
  return Account{dir, created->identity_key.public_key()};
}

// One-sided: only this account's store changes, so a mutual friendship takes a second call with
// the accounts swapped.
void befriend(const Account& account, const Account& other, const std::string& name) {
  auto db = storage::open_db_at(account.dir / storage::kDbFileName);
  if (!db) throw std::runtime_error("open store: " + db.error().full());
  if (auto ok = storage::accept_request(*db, other.id, name); !ok) {
    throw std::runtime_error("add friend: " + ok.error().full());
  }
}

// Stores the message in the history and then in the outbox, tied together by one random id and the
// same timestamp. The passphrase must be the account's own, since the unlocked key is needed for
// both writes.
void queue_message(const Account& account, const std::string& passphrase, const Account& to, const std::string& text) {
  auto db = storage::open_db_at(account.dir / storage::kDbFileName);
  if (!db) throw std::runtime_error("open store: " + db.error().full());
  auto keys = storage::unlock(*db, passphrase);
  if (!keys) throw std::runtime_error("unlock store: " + keys.error().full());
  std::uint64_t msg_id = 0;
  randombytes_buf(&msg_id, sizeof msg_id);
  const auto ts = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  const std::span body(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto inserted = storage::insert_message(*db, keys->at_rest_key, to.id, account.id, true, body, ts, ts, msg_id, false);
  if (!inserted) throw std::runtime_error("store message: " + inserted.error().full());
  if (auto queued = storage::enqueue_outbox(*db, keys->at_rest_key, msg_id, to.id, body, ts); !queued) {
    throw std::runtime_error("queue message: " + queued.error().full());
  }
}

namespace {

// A file that cannot be opened reads as empty, which lets copy_store handle a store without a log.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushed before the check because a full disk may show only when buffered bytes go out, and the
  // destructor would swallow that error.
  if (!out.flush()) throw std::runtime_error("write " + path.string());
}

// A running program holds its store for itself alone; this copies the store and its log as
// they stand, again while a checkpoint writes the store or the log starts anew between reads.
void copy_store(const fs::path& from, const fs::path& to) {
  const fs::path from_log = from.string() + "-wal";
  for (int tries = 0; tries < 100; ++tries) {
    const auto main = read_bytes(from);
    const auto log = read_bytes(from_log);
    // The first 32 bytes are the SQLite log's header, which changes when the log starts anew but
    // not when it grows. With 4096-byte pages, a log read at 4152 bytes that has since reached
    // 8272 is still accepted; SQLite ignores an unfinished transaction at its end.
    if (read_bytes(from) == main && read_bytes(from_log).substr(0, 32) == log.substr(0, 32)) {
      write_bytes(to, main);
      // Written even when empty, so a log from an earlier copy never stays beside the new store.
      write_bytes(to.string() + "-wal", log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("no steady copy of " + from.string());
}

}  // namespace

// The copy sits beside the account's folder, alice giving alice-store-copy, and is overwritten by
// each call, so calls for one account must not overlap.
std::int64_t outbox_size(const Account& account) {
  const fs::path copy = account.dir.parent_path() / (account.dir.filename().string() + "-store-copy");
  fs::create_directories(copy);
  copy_store(account.dir / storage::kDbFileName, copy / storage::kDbFileName);
  // Read-write because SQLite may need to build its index of the log; without the create flag, a
  // missing copy is an error.
  auto db = storage::Connection::open((copy / storage::kDbFileName).string(), SQLITE_OPEN_READWRITE);
  if (!db) throw std::runtime_error("open store: " + db.error().full());
  if (auto waited = db->set_busy_timeout(5000); !waited) throw std::runtime_error(waited.error().full());
  auto count = db->prepare("SELECT count(*) FROM outbox");
  if (!count) throw std::runtime_error("count outbox: " + count.error().full());
  auto row = count->step();
  if (!row || !*row) throw std::runtime_error("count outbox: no row");
  return count->column_int(0);
}

std::string random_passphrase() {
  std::uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  // High half first: 0xA7 gives "a7", so 16 bytes make 32 digits.
  for (auto b : bytes) {
    static const char* digits = "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Flooder make_flooder() {
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  // Both values come from one seed, so the public key is known before the seed is handed on.
  return Flooder{codec::hex_encode(seed), records::public_key_of(seed)};
}

std::map<std::string, std::string> peer_env(const Account& account, const std::string& relay_url,
                                            const std::string& directory_id) {
  // Qt runs without a display or GPU, and the nonexistent socket keeps the peer off the user's
  // session bus.
  return {
      {"TALVEX_DATA_DIR", account.dir.string()},
      {"TALVEX_RELAY", relay_url},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"QT_QUICK_BACKEND", "software"},
      {"TALVEX_ZERO_PEER", directory_id},
      {"TALVEX_NAME_PEER", ""},
      {"TALVEX_RELEASE_PEER", ""},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-bench-bus"},
  };
}

TempTree::TempTree(const std::string& prefix, bool keep) : keep_(keep) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, hence the writable string, copied to path_ only on success.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempTree::~TempTree() {
  // During unwinding from an exception the files stay for inspection, even when keep is false.
  if (keep_ || std::uncaught_exceptions() > 0) {
    std::fprintf(stderr, "files kept in %s\n", path_.c_str());
    return;
  }
  // The error_code form does not throw on a failed removal; an exception leaving a destructor
  // would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace talvex::bench

#include "accounts.hpp"

#include <sodium.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/settings.hpp"

namespace fs = std::filesystem;

namespace talvex::bench {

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

void befriend(const Account& account, const Account& other, const std::string& name) {
  auto db = storage::open_db_at(account.dir / storage::kDbFileName);
  if (!db) throw std::runtime_error("open store: " + db.error().full());
  if (auto ok = storage::accept_request(*db, other.id, name); !ok) {
    throw std::runtime_error("add friend: " + ok.error().full());
  }
}

std::string random_passphrase() {
  std::uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  for (auto b : bytes) {
    static const char* digits = "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::map<std::string, std::string> peer_env(const Account& account, const std::string& relay_url,
                                            const std::string& directory_id) {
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
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempTree::~TempTree() {
  if (keep_ || std::uncaught_exceptions() > 0) {
    std::fprintf(stderr, "files kept in %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace talvex::bench

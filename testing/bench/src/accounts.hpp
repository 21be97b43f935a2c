#pragma once
// The stores and surroundings of the two-program runs: accounts that are each other's friends,
// the environment a peer process runs in, a temporary tree for stores and logs.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "talvex/records/keys.hpp"

namespace talvex::bench {

// A stored account, as after the first run.
struct Account {
  std::filesystem::path dir;
  records::EndpointId id{};
};

// Each throws std::runtime_error when the store cannot be written.
Account make_account(const std::filesystem::path& dir, const std::string& passphrase, const std::string& nickname);
// `account` holds `other` as a friend, as after an accepted request.
void befriend(const Account& account, const Account& other, const std::string& name);

std::string random_passphrase();

// A flooder's key (`talvex-bench flood`): its seed as 64 hex digits and the id a flooded
// account keeps as a friend.
struct Flooder {
  std::string seed_hex;
  records::EndpointId id{};
};
Flooder make_flooder();

// A message from `account` to `to`, stored and waiting in the outbox as if just sent before
// the program stopped; it leaves when the program next reaches the friend.
void queue_message(const Account& account, const std::string& passphrase, const Account& to, const std::string& text);
// The messages waiting in `account`'s outbox (read beside the program that runs on it).
std::int64_t outbox_size(const Account& account);

// The environment of a peer on `account`'s store: only the relay and, when given, the
// directory; no registry or release peer, nothing off this machine.
std::map<std::string, std::string> peer_env(const Account& account, const std::string& relay_url,
                                            const std::string& directory_id = {});

// A fresh directory under the system's temporary one, removed at the end unless kept; it is
// kept when it goes away during an exception, for the logs of a broken run.
class TempTree {
 public:
  TempTree(const std::string& prefix, bool keep);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  bool keep_;
  std::filesystem::path path_;
};

}  // namespace talvex::bench

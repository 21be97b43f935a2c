#include "scale.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "child_process.hpp"
#include "percentile.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/messages.hpp"

namespace fs = std::filesystem;

namespace talvex::bench {
namespace {

struct StoreSize {
  const char* name;
  int friends;
  // In the first friend's chat, the one opened; one in every other friend's. At least a view's
  // worth, so that opening it compares the chat's growth and not how much of the view it fills.
  int messages;
  // Strangers' requests: a few in every store, so that opening the panel and a new request
  // compare a list of requests that grows, not an empty list with a full one.
  int requests;
};

constexpr StoreSize kSizes[] = {
    {"10 friends", 10, 20, 10},
    {"1,000 friends", 1000, 20, 10},
    {"10,000 friends", 10000, 20, 10},
    {"1 friend, 100,000 messages", 1, 100000, 10},
    // At the bound of requests kept, where each new one pushes out the oldest; and far beyond
    // it, as a store from before the bound holds them until the first new one.
    {"10 friends, 100 requests", 10, 20, static_cast<int>(storage::kPendingRequestsKept)},
    {"10 friends, 10,000 requests", 10, 20, 10000},
};
constexpr const char* kSteps[] = {"unlock", "open", "rename", "panel", "request"};
// A stall of a few milliseconds varies from one run to the next by as much: each size runs its
// steps this many times, and the median counts.
constexpr int kRounds = 5;

records::EndpointId fresh_id() {
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  return storage::IdentityKey::from_seed(seed).public_key();
}

void check(const Result<void>& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().full());
}

// The account's store with its friends (named so that they sort by number), their messages
// and strangers' requests; the first friend's id.
records::EndpointId fill_store(const Account& account, const std::string& passphrase, const StoreSize& size) {
  auto db = storage::open_db_at(account.dir / storage::kDbFileName);
  if (!db) throw std::runtime_error("open store: " + db.error().full());
  auto unlocked = storage::unlock(*db, passphrase);
  if (!unlocked) throw std::runtime_error("unlock store: " + unlocked.error().full());
  const auto& key = unlocked->at_rest_key;
  auto tx = storage::Transaction::begin(*db);
  if (!tx) throw std::runtime_error("begin: " + tx.error().full());
  std::optional<records::EndpointId> first;
  const std::int64_t now = storage::unix_millis();
  for (int f = 0; f < size.friends; ++f) {
    const auto id = fresh_id();
    if (!first) first = id;
    char name[32];
    std::snprintf(name, sizeof name, "Friend %06d", f);
    check(storage::accept_request(*db, id, name), "add friend");
    const int messages = f == 0 ? size.messages : 1;
    for (int m = 0; m < messages; ++m) {
      const std::string body = "message " + std::to_string(m) + " of a conversation kept for the scale section";
      const bool self = m % 2 == 1;
      const std::int64_t ts = now - (messages - m) * 1000;
      auto inserted = storage::insert_message(*db, key, id, self ? account.id : id, self,
                                              {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, ts,
                                              self ? ts : ts + 10, 0, true);
      if (!inserted) throw std::runtime_error("insert message: " + inserted.error().full());
    }
  }
  check(tx->commit(), "commit");
  // As a store long in use: its log folded into the file, not left for the program's first write.
  check(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  return *first;
}

// Strangers' requests added until the store holds `count` (a round's request step may have
// pushed some out); how many it holds.
int top_up_requests(const Account& account, int count) {
  auto db = storage::open_db_at(account.dir / storage::kDbFileName);
  if (!db) throw std::runtime_error("open store: " + db.error().full());
  auto listed = storage::list_pending_requests(*db);
  if (!listed) throw std::runtime_error("list requests: " + listed.error().full());
  auto tx = storage::Transaction::begin(*db);
  if (!tx) throw std::runtime_error("begin: " + tx.error().full());
  const int held = static_cast<int>(listed->size());
  for (int r = held; r < count; ++r) {
    check(storage::upsert_pending_request(*db, fresh_id(), "Stranger " + std::to_string(r)), "add request");
  }
  check(tx->commit(), "commit");
  check(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  return std::max(held, count);
}

std::int64_t stall_of(ChildProcess& peer, const std::string& command, const std::string& step, const fs::path& log) {
  peer.write_line(command);
  auto line = peer.expect("scale", std::chrono::milliseconds(120000));
  if (!line) throw std::runtime_error("no answer to " + command + " (see " + log.string() + ")");
  std::istringstream in(*line);
  std::string word, answered;
  std::int64_t ns = -1;
  in >> word >> answered >> ns;
  if (answered != step) throw std::runtime_error("answer " + *line + " to " + command);
  return ns;
}

}  // namespace

void print_scale(const fs::path& self, const fs::path& dir) {
  std::map<std::string, std::map<std::string, std::vector<double>>> worst_ms;  // step -> size -> rounds
  for (const auto& size : kSizes) {
    const std::string passphrase = random_passphrase();
    const auto account = make_account(dir / ("scale-" + std::to_string(&size - kSizes)), passphrase, "Me");
    const auto first = fill_store(account, passphrase, size);
    const int rows = std::min(size.messages, 500);
    for (int round = 0; round < kRounds; ++round) {
      const int requests = top_up_requests(account, size.requests);
      const fs::path log = account.dir / ("peer-" + std::to_string(round) + ".log");
      ChildProcess peer({self.string(), "peer", "--peer", records::endpoint_id_hex(first)},
                        peer_env(account, "http://127.0.0.1:9"), log);
      if (!peer.expect("frame", std::chrono::milliseconds(60000))) throw std::runtime_error("no first frame: " + log.string());
      const std::pair<std::string, std::string> commands[] = {
          {"unlock", "scale-unlock " + passphrase + " " + std::to_string(size.friends) + " " + std::to_string(requests)},
          {"open", "scale-open " + std::to_string(rows)},
          {"rename", "scale-rename"},
          {"panel", "scale-panel"},
          {"request", "scale-request"},
      };
      for (const auto& [step, command] : commands) {
        worst_ms[step][size.name].push_back(static_cast<double>(stall_of(peer, command, step, log)) / 1e6);
      }
      peer.write_line("quit");
      peer.stop();
    }
  }
  std::printf("\nScale: worst UI-thread stall per step (1 ms timer), the median of %d rounds, each in a fresh\n"
              "process, and its ratio to the same step on \"%s\" (\"open\" opens the first friend's chat: %d\n"
              "messages, or as many as the size says; every store holds %d strangers' requests, or as many\n"
              "as the size says, at the start of each round; \"request\" adds one, which past %zu pushes out\n"
              "the oldest)\n",
              kRounds, kSizes[0].name, kSizes[0].messages, kSizes[0].requests, storage::kPendingRequestsKept);
  for (const char* step : kSteps) {
    const double base = median(worst_ms[step][kSizes[0].name]);
    for (const auto& size : kSizes) {
      const auto& rounds = worst_ms[step][size.name];
      const double v = median(rounds);
      const auto [least, most] = std::minmax_element(rounds.begin(), rounds.end());
      if (v < 0) {
        std::printf("  %-8s %-28s   n/a (fewer than 3 friends)\n", step, size.name);
        continue;
      }
      std::printf("  %-8s %-28s %7.2f ms  x%.2f   (rounds %.2f-%.2f ms; target <= 16 ms, <= x1.5)\n", step,
                  size.name, v, base > 0 ? v / base : 0.0, *least, *most);
    }
  }
}

}  // namespace talvex::bench

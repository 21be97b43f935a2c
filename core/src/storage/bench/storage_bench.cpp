// Store figures: a 500-message page out of a 100,000-message conversation, storing one
// message with its outbox entry, unlock against a bare Argon2id with the same cost, and the file
// of pending changes (opening it, new and again, and keeping one change), the runtime folder's
// file that takes over from it, and the note of what the store takes, beside a commit of the
// store written to the disk. Prints numbers; it does not judge them.
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "talvex/storage/db.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/pending_changes.hpp"
#include "talvex/storage/pending_file.hpp"

using namespace talvex::storage;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

EndpointId new_id() {
  EndpointId pk{};
  unsigned char sk[64];
  crypto_sign_keypair(pk.data(), sk);
  return pk;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "storage_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  if (sodium_init() < 0) die("sodium_init failed");
  std::string tmpl = (std::filesystem::temp_directory_path() / "talvex-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp failed");
  const std::filesystem::path dir = tmpl;
  auto opened = open_db_at(dir / "talvex.sqlite");
  if (!opened) die(opened.error().full());
  Connection db = std::move(opened).value();

  auto created = create_identity(db, "benchmark passphrase");
  if (!created) die(created.error().full());
  const AtRestKey& key = created->at_rest_key;
  const EndpointId me = created->identity_key.public_key();
  const EndpointId peer = new_id();

  // Fill one conversation with 100,000 messages (one transaction, to keep set-up short).
  constexpr int kHistory = 100000;
  const std::string text = "a message of ordinary length, about sixty characters long.";
  const std::vector<std::uint8_t> body(text.begin(), text.end());
  auto fill_start = Clock::now();
  if (!db.exec("BEGIN")) die("begin");
  for (int i = 0; i < kHistory; ++i) {
    const bool own = i % 2 == 0;
    const std::int64_t ts = 1'700'000'000'000 + i * 1000;
    if (!insert_message(db, key, peer, own ? me : peer, own, body, ts, own ? ts : ts + 5,
                        static_cast<std::uint64_t>(i) + 1, true)) {
      die("insert");
    }
  }
  if (!db.exec("COMMIT")) die("commit");
  std::printf("set-up: %d messages stored in %.0f ms\n", kHistory, ms_since(fill_start));

  std::vector<double> page_ms;
  for (int run = 0; run < 20; ++run) {
    auto start = Clock::now();
    auto page = load_messages(db, key, peer, 500);
    page_ms.push_back(ms_since(start));
    if (!page || page->size() != 500) die("load_messages");
  }
  std::printf("load_messages, 500 of %d: median %.2f ms, best %.2f ms (target < 20 ms)\n",
              kHistory, median(page_ms), *std::min_element(page_ms.begin(), page_ms.end()));

  std::vector<double> send_ms;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t msg_id = 10'000'000 + static_cast<std::uint64_t>(i);
    const std::int64_t ts = 1'800'000'000'000 + i;
    auto start = Clock::now();
    if (!insert_message(db, key, peer, me, true, body, ts, ts, msg_id, false)) die("insert");
    if (!enqueue_outbox(db, key, msg_id, peer, body, ts)) die("enqueue_outbox");
    send_ms.push_back(ms_since(start));
  }
  std::printf("insert_message + enqueue_outbox: median %.3f ms, 99th %.3f ms (target < 0.5 ms)\n",
              median(send_ms), [&] {
                auto v = send_ms;
                std::sort(v.begin(), v.end());
                return v[v.size() * 99 / 100];
              }());

  // Unlock and a bare crypto_pwhash with the same cost, alternating, in one run.
  const KdfParams params;
  const std::string pw = "benchmark passphrase";
  std::vector<std::uint8_t> salt(16, 0x42);
  unsigned char out[32];
  std::vector<double> unlock_ms, bare_ms;
  for (int run = 0; run < 11; ++run) {
    auto start = Clock::now();
    if (!unlock(db, pw, params)) die("unlock");
    unlock_ms.push_back(ms_since(start));
    start = Clock::now();
    if (crypto_pwhash(out, sizeof out, pw.data(), pw.size(), salt.data(), params.iterations,
                      params.memory_kib * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
      die("crypto_pwhash");
    }
    bare_ms.push_back(ms_since(start));
  }
  const double u = median(unlock_ms), b = median(bare_ms);
  std::printf("unlock: median %.2f ms; bare crypto_pwhash: median %.2f ms; ratio %.3f (target <= 1.05)\n",
              u, b, u / b);

  // The pending file: made and its room taken, opened again at each start, one change kept.
  std::vector<double> made_ms, opened_ms, kept_ms, cleared_ms, durable_ms;
  const std::vector<std::uint8_t> change(100, 0x5a);
  for (int run = 0; run < 21; ++run) {
    const auto path = dir / ("pending-" + std::to_string(run));
    auto start = Clock::now();
    { if (!PendingFile::open(path)) die("make the pending file"); }
    made_ms.push_back(ms_since(start));
    start = Clock::now();
    auto file = PendingFile::open(path);
    opened_ms.push_back(ms_since(start));
    if (!file) die("open the pending file");
    start = Clock::now();
    if (!file->append(change) || !file->sync()) die("keep a change");
    kept_ms.push_back(ms_since(start));
    start = Clock::now();
    if (!file->clear()) die("clear the pending file");
    cleared_ms.push_back(ms_since(start));
  }
  if (!db.exec("PRAGMA synchronous = FULL")) die("synchronous");
  for (int i = 0; i < 21; ++i) {
    const std::uint64_t msg_id = 20'000'000 + static_cast<std::uint64_t>(i);
    auto start = Clock::now();
    if (!insert_message(db, key, peer, me, true, body, 1, 1, msg_id, false)) die("insert");
    durable_ms.push_back(ms_since(start));
  }
  std::printf("pending file: made %.2f ms, opened again %.3f ms, one change kept (written, synced) %.2f ms, "
              "cleared %.2f ms; anchor: one message committed with synchronous = FULL %.2f ms (medians)\n",
              median(made_ms), median(opened_ms), median(kept_ms), median(cleared_ms), median(durable_ms));

  // Once the file beside the store refuses a change, the runtime folder's: made then, and kept
  // in; and the note of what the store takes, in the commit that takes it.
  const auto runtime = runtime_folder().value_or(dir);
  std::vector<double> first_ms, next_ms, noted_ms, ended_ms;
  for (int run = 0; run < 21; ++run) {
    const auto store = dir / ("kept-" + std::to_string(run)) / "talvex.sqlite";
    std::filesystem::create_directory(store.parent_path());
    // No file beside the store can be had (a folder has its name): the runtime folder's is made
    // for the first change.
    std::filesystem::create_directory(store.string() + "-pending");
    auto changes = PendingChanges::open(db, store, runtime);
    auto start = Clock::now();
    auto spot = changes.append(change);
    if (!spot || spot->place != PendingPlace::runtime || !changes.sync()) die("keep a change in the runtime folder");
    first_ms.push_back(ms_since(start));
    start = Clock::now();
    if (!changes.append(change) || !changes.sync()) die("keep another change in the runtime folder");
    next_ms.push_back(ms_since(start));
    const std::vector<PendingSpot> spots{*spot};
    const auto marks = changes.marks_with(spots);
    start = Clock::now();
    {
      auto tx = Transaction::begin(db);
      const std::uint64_t msg_id = 30'000'000 + static_cast<std::uint64_t>(run);
      if (!tx || !insert_message(db, key, peer, me, true, body, 1, 1, msg_id, false) || !save_pending_marks(db, marks) ||
          !tx->commit()) {
        die("note what the store takes");
      }
    }
    noted_ms.push_back(ms_since(start));
    start = Clock::now();
    if (!changes.clear(db)) die("clear the kept changes");
    ended_ms.push_back(ms_since(start));
  }
  std::printf("runtime folder (%s): its file made with one change kept %.2f ms, one more kept %.3f ms; "
              "one message committed with the runtime file's mark (synchronous = FULL) %.2f ms; "
              "the clearing, its generation noted as taken %.3f ms (medians)\n",
              runtime.c_str(), median(first_ms), median(next_ms), median(noted_ms), median(ended_ms));

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}

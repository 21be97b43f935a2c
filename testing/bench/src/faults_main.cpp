// talvex-faults: the program's controller in two processes (talvex-bench peer: root window, store
// file, outbox, endpoint) chats through a real talvex-relay and directory peer, while this driver
// sends numbered messages from A to B and kills A or B with SIGKILL at random moments, each time
// starting it again on its store. Every send that returned is in A's store after A's restart;
// at the end every message A stored is stored once at B, in order, and delivered at A with an
// empty outbox. Prints the figures; fails on any loss.
//
//   talvex-faults [--kills N] [--seed N] [--keep]
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts.hpp"
#include "child_process.hpp"
#include "driver_lines.hpp"
#include "peer_process.hpp"
#include "relay_process.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace fs = std::filesystem;
using namespace talvex;
using namespace talvex::bench;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  long kills = 24;
  unsigned seed = 0;
  bool seeded = false;
  bool keep = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      o.keep = true;
    } else if ((a == "--kills" || a == "--seed") && i + 1 < argc) {
      const long n = std::strtol(argv[++i], nullptr, 10);
      if (n < 0) throw std::runtime_error(a + " needs a number");
      if (a == "--kills") {
        o.kills = n;
      } else {
        o.seed = static_cast<unsigned>(n);
        o.seeded = true;
      }
    } else {
      throw std::runtime_error("unknown argument " + a);
    }
  }
  return o;
}

struct History {
  long outbox = 0;
  long undelivered = 0;
  std::vector<long> own;
  std::vector<long> received;
};

// One side: its store stays, its process comes and goes.
struct Side {
  std::string name;
  Account account;
  records::EndpointId other{};
  std::map<std::string, std::string> env;
  fs::path log;
  std::unique_ptr<ChildProcess> process;
  int kills = 0;

  std::string expect(const std::string& word, milliseconds limit) {
    auto line = process->expect(word, limit);
    if (!line) throw std::runtime_error(name + " gave no '" + word + "' answer; its log: " + log.string());
    return *line;
  }

  // Started on its store, unlocked, the conversation with the other side open.
  void start(const std::string& passphrase) {
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{TALVEX_BENCH_BIN, "peer", "--peer", records::endpoint_id_hex(other)}, env, log);
    expect("frame", seconds(60));
    process->write_line("unlock " + passphrase);
    expect("unlocked", seconds(60));
    process->write_line("open");
    expect("opened", seconds(10));
  }

  History history() {
    process->write_line("history");
    std::istringstream in(expect("history", seconds(20)));
    History h;
    std::string word, own, received;
    in >> word >> h.outbox >> h.undelivered >> own >> received;
    h.own = numbers(own);
    h.received = numbers(received);
    return h;
  }
};

struct Figures {
  long lost = 0;
  long duplicated = 0;
  long out_of_order = 0;
};

// What B holds against what A stored and was told was sent.
Figures compare(const std::vector<long>& sent, const std::set<long>& confirmed, const std::vector<long>& received) {
  Figures f;
  std::set<long> expected(sent.begin(), sent.end());
  expected.insert(confirmed.begin(), confirmed.end());
  const std::set<long> distinct(received.begin(), received.end());
  for (long n : expected) f.lost += distinct.count(n) == 0 ? 1 : 0;
  f.duplicated = static_cast<long>(received.size() - distinct.size());
  // A repeat right after itself counts as duplicated at the receiver, as out of order at the sender.
  auto count_inversions = [&](const std::vector<long>& list, const char* where) {
    const bool repeats_too = list.data() == sent.data();
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i] > list[i - 1] || (list[i] == list[i - 1] && !repeats_too)) continue;
      if (++f.out_of_order <= 5) std::fprintf(stderr, "%s: %ld after %ld\n", where, list[i], list[i - 1]);
    }
  };
  count_inversions(received, "out of order at the receiver");
  // A's own record of its messages must be in order as well.
  count_inversions(sent, "out of order at the sender");
  return f;
}

int run(const Options& options) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  ::setvbuf(stdout, nullptr, _IOLBF, 0);
  const unsigned seed = options.seeded ? options.seed : std::random_device{}();
  std::mt19937 random(seed);
  const auto started = Clock::now();

  TempTree tree("talvex-faults", options.keep);
  relay::testing::RelayProcess relay;
  std::array<std::uint8_t, 32> directory_key{};
  randombytes_buf(directory_key.data(), directory_key.size());
  talvex::testing::PeerProcess directory(
      TALVEX_ZERO_PEER_BIN, {"--key", codec::hex_encode(directory_key), "--relay", relay.url()});
  const std::string directory_id = records::endpoint_id_hex(directory.id());

  const std::string passphrase = random_passphrase();
  Side a{"A", make_account(tree.path() / "a", passphrase, "Ann")};
  Side b{"B", make_account(tree.path() / "b", passphrase, "Bob")};
  befriend(a.account, b.account, "Bob");
  befriend(b.account, a.account, "Ann");
  for (Side* s : {&a, &b}) {
    s->other = (s == &a ? b : a).account.id;
    s->env = peer_env(s->account, relay.url(), directory_id);
    s->log = tree.path() / ("peer-" + s->name + ".log");
  }
  a.start(passphrase);
  b.start(passphrase);
  int runs = 2;
  progress("A and B up");

  std::uniform_int_distribution<int> pause_ms(50, 1000);
  std::uniform_int_distribution<int> coin(0, 5);
  std::set<long> confirmed;
  std::set<long> lost_sends;
  long next = 0;
  auto kill_at = Clock::now() + milliseconds(pause_ms(random));
  auto send_one = [&] {
    a.process->write_line("send " + std::to_string(next));
    a.expect("sent", seconds(10));
    confirmed.insert(next++);
  };
  while (a.kills + b.kills < options.kills) {
    if (Clock::now() < kill_at) {
      send_one();
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    Side& victim = coin(random) < 3 ? a : b;
    // Now and then the sender dies with a message handed over and not yet answered, or the
    // moment a send has returned.
    const int how = &victim == &a ? coin(random) : 5;
    const bool in_doubt = how < 2;
    const bool just_sent = how >= 2 && how < 4;
    if (in_doubt) a.process->write_line("send " + std::to_string(next));
    if (just_sent) send_one();
    victim.process->kill_now();
    ++victim.kills;
    progress("killed " + victim.name + " at message " + std::to_string(next) +
             (in_doubt ? ", one in doubt" : just_sent ? ", right after a send" : ""));
    // Messages written while the receiver is down wait in the outbox.
    if (&victim == &b) {
      for (int i = coin(random); i > 0; --i) send_one();
    }
    victim.start(passphrase);
    ++runs;
    if (&victim == &a) {
      const History h = a.history();
      // A send that returned is stored, whenever the sender died after it.
      const std::set<long> own(h.own.begin(), h.own.end());
      for (long n : confirmed) {
        if (own.count(n) == 0 && lost_sends.insert(n).second) {
          std::fprintf(stderr, "message %ld was sent and is not in the sender's store\n", n);
        }
      }
      confirmed.clear();
      next = h.own.empty() ? 0 : h.own.back() + 1;
      confirmed.insert(own.begin(), own.end());
    }
    kill_at = Clock::now() + milliseconds(pause_ms(random));
  }
  progress("kills done, waiting for the outbox to drain");

  History ha, hb;
  const auto settle_by = Clock::now() + seconds(60);
  for (;;) {
    ha = a.history();
    if ((ha.outbox == 0 && ha.undelivered == 0) || Clock::now() >= settle_by) break;
    std::this_thread::sleep_for(milliseconds(250));
  }
  hb = b.history();
  const bool settled = ha.outbox == 0 && ha.undelivered == 0;
  const Figures f = compare(ha.own, confirmed, hb.received);
  for (Side* s : {&a, &b}) {
    s->process->write_line("quit");
    if (!s->process->wait_exit(seconds(10))) s->process->stop();
  }

  std::printf("faults: %d runs of the two programs, %d kills (sender %d, receiver %d), seed %u\n", runs,
              a.kills + b.kills, a.kills, b.kills, seed);
  std::printf("faults: %zu messages stored by the sender, %zu rows at the receiver: lost %ld, duplicated %ld,"
              " out of order %ld\n",
              ha.own.size(), hb.received.size(), f.lost, f.duplicated, f.out_of_order);
  std::printf("faults: sends that returned and were not stored by the sender: %zu\n", lost_sends.size());
  std::printf("faults: sender's undelivered %ld, outbox %ld; %.1f s\n", ha.undelivered, ha.outbox,
              std::chrono::duration<double>(Clock::now() - started).count());
  const bool clean = settled && f.lost == 0 && f.duplicated == 0 && f.out_of_order == 0 && lost_sends.empty() &&
                     a.kills + b.kills >= options.kills && !ha.own.empty();
  if (!clean) tree.keep();
  return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse_options(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvex-faults: %s\n", e.what());
    return 1;
  }
}

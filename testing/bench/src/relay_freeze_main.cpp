// talvex-relay-freeze: the program's controller in two processes (talvex-bench peer) on one host,
// friends chatting on the direct path over loopback with a real talvex-relay known to both. The
// relay process is stopped (SIGSTOP: its connections stay open, nothing is answered) while both
// sides write to each other; a direct message must not wait on the relay. It prints each side's
// longest wait from a send to the friend's row during the freeze, and fails when a message is
// lost or waits longer than 1 s (on loopback a direct message takes milliseconds, a wait on the
// relay's silence seconds).
//
//   talvex-relay-freeze [--freeze SECONDS] [--keep]
#include <signal.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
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

constexpr milliseconds kPeriod{250};
constexpr std::int64_t kLongestWaitNs = 1'000'000'000;

struct Options {
  long freeze_s = 30;
  bool keep = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      o.keep = true;
    } else if (a == "--freeze" && i + 1 < argc) {
      o.freeze_s = std::strtol(argv[++i], nullptr, 10);
      if (o.freeze_s <= 0) throw std::runtime_error("--freeze needs a positive number");
    } else {
      throw std::runtime_error("unknown argument " + a);
    }
  }
  return o;
}

// Bytes the relay has sent on its connections so far (the kernel's count of each socket, from ss).
std::uint64_t relay_sent(std::uint16_t port) {
  const std::string command = "ss -tinH state established '( sport = :" + std::to_string(port) + " )'";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) throw std::runtime_error("cannot run ss");
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  if (::pclose(out) != 0) throw std::runtime_error("ss failed");
  std::uint64_t sum = 0;
  const std::string key = "bytes_sent:";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
    sum += std::stoull(text.substr(at + key.size()));
  }
  return sum;
}

struct Side {
  std::string name;
  Account account;
  records::EndpointId other{};
  std::map<std::string, std::string> env;
  fs::path log;
  std::unique_ptr<ChildProcess> process;
  // Sends this side made and the rows of the other side's messages it showed, by number.
  std::map<long, std::int64_t> sent_at;
  std::map<long, std::int64_t> row_at;

  void launch(const std::string& passphrase) {
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{TALVEX_BENCH_BIN, "peer", "--peer", records::endpoint_id_hex(other)}, env, log);
    expect("frame", seconds(60));
    process->write_line("unlock " + passphrase);
  }
  // Once the friend is connected, with the conversation open.
  void ready() {
    expect("ready", seconds(60));
    process->write_line("open");
    expect("opened", seconds(10));
  }
  std::string expect(const std::string& word, milliseconds limit) {
    auto line = process->expect(word, limit);
    if (!line) throw std::runtime_error(name + " gave no '" + word + "' answer; its log: " + log.string());
    return *line;
  }
  // Takes the answers that came within `within`: sends done and rows shown.
  void gather(milliseconds within) {
    const auto until = Clock::now() + within;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      auto line = process->read_line(std::max(milliseconds(0), left));
      if (!line) return;
      std::istringstream in(*line);
      std::string word;
      long seq = 0;
      std::int64_t t = 0;
      if (!(in >> word >> seq >> t)) continue;
      if (word == "sent") sent_at.emplace(seq, t);
      if (word == "row") row_at.emplace(seq, t);
    }
  }
};

// Messages from one side to the other within a span, and how long they waited.
struct Leg {
  long sent = 0, lost = 0, late = 0;
  std::int64_t longest_ns = 0;
  std::int64_t worst_sent_after_ns = 0;  // of the longest wait: when it was sent, from the freeze
};

Leg leg(const Side& from, const Side& to, long first, std::int64_t frozen_at) {
  Leg l;
  for (const auto& [seq, t] : from.sent_at) {
    if (seq < first) continue;
    ++l.sent;
    auto row = to.row_at.find(seq);
    if (row == to.row_at.end()) {
      ++l.lost;
      continue;
    }
    const auto wait = row->second - t;
    if (wait > kLongestWaitNs) ++l.late;
    if (wait > l.longest_ns) {
      l.longest_ns = wait;
      l.worst_sent_after_ns = t - frozen_at;
    }
  }
  return l;
}

int run(const Options& options) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  ::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);

  TempTree tree("talvex-relay-freeze", options.keep);
  relay::testing::RelayProcess relay;
  std::array<std::uint8_t, 32> directory_key{};
  randombytes_buf(directory_key.data(), directory_key.size());
  talvex::testing::PeerProcess directory(
      TALVEX_ZERO_PEER_BIN, {"--key", codec::hex_encode(directory_key), "--relay", relay.url()});
  const std::string directory_id = records::endpoint_id_hex(directory.id());
  // The program's other services, reached through the relay as ./run.sh has them.
  auto service = [&](const char* program, std::vector<std::string> extra) {
    std::array<std::uint8_t, 32> key{};
    randombytes_buf(key.data(), key.size());
    std::vector<std::string> args{"--key", codec::hex_encode(key), "--relay", relay.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<talvex::testing::PeerProcess>(program, args);
  };
  auto registry = service(TALVEX_NAME_PEER_BIN, {});
  auto release = service(TALVEX_RELEASE_PEER_BIN, {"--no-release"});

  const std::string passphrase = random_passphrase();
  Side a{"A", make_account(tree.path() / "a", passphrase, "Ann")};
  Side b{"B", make_account(tree.path() / "b", passphrase, "Bob")};
  befriend(a.account, b.account, "Bob");
  befriend(b.account, a.account, "Ann");
  for (Side* s : {&a, &b}) {
    s->other = (s == &a ? b : a).account.id;
    s->env = peer_env(s->account, relay.url(), directory_id);
    s->env["TALVEX_NAME_PEER"] = records::endpoint_id_hex(registry->id());
    s->env["TALVEX_RELEASE_PEER"] = records::endpoint_id_hex(release->id());
    s->log = tree.path() / ("peer-" + s->name + ".log");
  }
  a.launch(passphrase);
  b.launch(passphrase);
  a.ready();
  b.ready();

  // Each period one message, A and B by turns, the answers of both gathered meanwhile.
  long next = 0;
  auto chat_for = [&](milliseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
      const auto due = Clock::now() + kPeriod;
      Side& writer = next % 2 == 0 ? a : b;
      writer.process->write_line("send " + std::to_string(next++));
      while (Clock::now() < due) {
        a.gather(milliseconds(5));
        b.gather(milliseconds(5));
      }
    }
  };
  // The friends' addresses come after the hello: the chat goes direct once they have. It is
  // direct when both sides' messages of a second arrive and the relay forwards none of them
  // (each is more bytes than this).
  progress("A and B connected; waiting for the chat to go direct");
  constexpr std::uint64_t kRelayQuiet = 512;
  bool direct = false;
  for (int i = 0; i < 30 && !direct; ++i) {
    const auto before = relay_sent(relay.port());
    const auto rows_before = std::pair{a.row_at.size(), b.row_at.size()};
    chat_for(milliseconds(2000));
    direct = relay_sent(relay.port()) - before < kRelayQuiet && a.row_at.size() > rows_before.first &&
             b.row_at.size() > rows_before.second;
  }
  if (!direct) throw std::runtime_error("the chat never went direct");

  progress("direct; relay stopped for " + std::to_string(options.freeze_s) + " s");
  const long first = next;
  if (::kill(relay.pid(), SIGSTOP) != 0) throw std::runtime_error("cannot stop the relay");
  const std::int64_t frozen_at = now_ns();
  chat_for(seconds(options.freeze_s));
  const auto settle_by = Clock::now() + seconds(60);
  auto all_shown = [&] {
    return a.row_at.size() + b.row_at.size() >= a.sent_at.size() + b.sent_at.size() &&
           a.sent_at.size() + b.sent_at.size() == static_cast<std::size_t>(next);
  };
  while (!all_shown() && Clock::now() < settle_by) {
    a.gather(milliseconds(50));
    b.gather(milliseconds(50));
  }
  ::kill(relay.pid(), SIGCONT);

  for (Side* s : {&a, &b}) {
    s->process->write_line("quit");
    if (!s->process->wait_exit(seconds(10))) s->process->stop();
  }

  bool clean = true;
  for (const auto& [from, to] : {std::pair<const Side*, const Side*>{&a, &b}, {&b, &a}}) {
    const Leg l = leg(*from, *to, first, frozen_at);
    std::printf("relay frozen %ld s, %s to %s: %ld messages, lost %ld, over 1 s %ld; the longest wait %.0f ms"
                " (sent %.1f s into the freeze)\n",
                options.freeze_s, from->name.c_str(), to->name.c_str(), l.sent, l.lost, l.late,
                static_cast<double>(l.longest_ns) / 1e6, static_cast<double>(l.worst_sent_after_ns) / 1e9);
    clean = clean && l.sent > 0 && l.lost == 0 && l.late == 0;
  }
  if (!clean) tree.keep();
  return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse_options(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvex-relay-freeze: %s\n", e.what());
    return 1;
  }
}

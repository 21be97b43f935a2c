// talvex-returns: the program's controller in two processes (talvex-bench peer) over a real
// talvex-relay and directory peer, and what each costs or waits when nothing, a crash or a pause
// happens to the friend:
//   - idle: context switches a second of each process with the friend connected and nothing
//     said, beside the same process before unlock (no endpoint), measured in the same run;
//   - a friend killed (SIGKILL) and started again --down seconds later on its store and ports,
//     with messages written to it meanwhile: from its unlock to the writer's empty outbox;
//   - a friend stopped (SIGSTOP) for --pause seconds, with messages written during and right
//     after the pause: from SIGCONT to the writer's empty outbox.
// It fails only when the set-up breaks; the figures are printed beside their targets.
//
//   talvex-returns [--hosts] [--idle SECONDS] [--down SECONDS] [--pause SECONDS] [--peer-program PATH] [--keep]
// --hosts puts A, B and the relay host in network namespaces of their own, A and B bound to all
// addresses as the program binds and joined by a direct link besides (exit 77: not available).
// --peer-program runs A and B from another build of talvex-bench, for figures before and after a
// change from one driver.
#include <signal.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts.hpp"
#include "child_process.hpp"
#include "driver_lines.hpp"
#include "idle_switches.hpp"
#include "peer_process.hpp"
#include "relay_process.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/testing/netns.hpp"

namespace fs = std::filesystem;
using namespace talvex;
using namespace talvex::bench;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using talvex::testing::in_netns;
using talvex::testing::Namespaces;

namespace {

struct Options {
  long idle_s = 20;
  long pause_s = 60;
  long down_s = 10;  // how long the killed friend stays down
  std::string peer_program = TALVEX_BENCH_BIN;
  bool keep = false;
  bool hosts = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      o.keep = true;
    } else if (a == "--hosts") {
      o.hosts = true;
    } else if (a == "--peer-program" && i + 1 < argc) {
      o.peer_program = argv[++i];
    } else if ((a == "--idle" || a == "--pause" || a == "--down") && i + 1 < argc) {
      const long n = std::strtol(argv[++i], nullptr, 10);
      if (n <= 0) throw std::runtime_error(a + " needs a positive number");
      (a == "--idle" ? o.idle_s : a == "--pause" ? o.pause_s : o.down_s) = n;
    } else {
      throw std::runtime_error("unknown argument " + a);
    }
  }
  return o;
}

std::int64_t field(const std::string& line, std::size_t index) {
  std::istringstream in(line);
  std::string w;
  for (std::size_t i = 0; i <= index; ++i) {
    if (!(in >> w)) throw std::runtime_error("short answer: " + line);
  }
  return std::stoll(w);
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

const char* verdict(bool met) { return met ? "meets the target" : "MISSES the target"; }

struct Side {
  std::string program;
  int netns;  // -1: this process's own network
  std::string name;
  Account account;
  records::EndpointId other{};
  std::map<std::string, std::string> env;
  fs::path log;
  std::unique_ptr<ChildProcess> process;

  std::string expect(const std::string& word, milliseconds limit) {
    auto line = process->expect(word, limit);
    if (!line) throw std::runtime_error(name + " gave no '" + word + "' answer; its log: " + log.string());
    return *line;
  }
  void launch() {
    std::vector<std::string> argv{program, "peer", "--peer", records::endpoint_id_hex(other)};
    if (netns < 0) {
      process = std::make_unique<ChildProcess>(argv, env, log);
    } else {
      argv.push_back("--bind-all");
      process = in_netns(netns, [&] { return std::make_unique<ChildProcess>(argv, env, log); });
    }
    expect("frame", seconds(60));
  }
  // The "lat <seq>" rows received, in the conversation's order.
  std::vector<long> received() {
    process->write_line("history");
    std::istringstream in(expect("history", seconds(20)));
    std::string word, own, got;
    long outbox = 0, undelivered = 0;
    in >> word >> outbox >> undelivered >> own >> got;
    return numbers(got);
  }
  void unlock(const std::string& passphrase) { process->write_line("unlock " + passphrase); }
  // Once the other side is connected: the time of the unlock.
  std::int64_t ready() {
    const auto line = expect("ready", seconds(60));
    process->write_line("open");
    expect("opened", seconds(10));
    return field(line, 1);
  }
};

int run(const Options& options) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  ::setvbuf(stdout, nullptr, _IOLBF, 0);

  // A child that died shows as a failed write, not as this process's end.
  std::signal(SIGPIPE, SIG_IGN);
  Namespaces ns;
  if (options.hosts) {
    if (auto made = ns.create(true); !made) {
      std::printf("talvex-returns: skipped: network namespaces not available: %s\n", made.error().full().c_str());
      return 77;
    }
  }
  // Started in the relay host's namespace with --hosts, here without.
  auto on_relay_host = [&](auto make) { return options.hosts ? in_netns(ns.r(), make) : make(); };
  TempTree tree("talvex-returns", options.keep);
  auto relay = on_relay_host([&] {
    return options.hosts
               ? std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"})
               : std::make_unique<relay::testing::RelayProcess>();
  });
  const std::string relay_url =
      options.hosts ? "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay->port()) : relay->url();
  std::array<std::uint8_t, 32> directory_key{};
  randombytes_buf(directory_key.data(), directory_key.size());
  auto directory = on_relay_host([&] {
    return std::make_unique<talvex::testing::PeerProcess>(
        TALVEX_ZERO_PEER_BIN, std::vector<std::string>{"--key", codec::hex_encode(directory_key), "--relay", relay_url});
  });
  const std::string directory_id = records::endpoint_id_hex(directory->id());

  const std::string passphrase = random_passphrase();
  Side a{options.peer_program, options.hosts ? ns.a() : -1, "A", make_account(tree.path() / "a", passphrase, "Ann")};
  Side b{options.peer_program, options.hosts ? ns.b() : -1, "B", make_account(tree.path() / "b", passphrase, "Bob")};
  befriend(a.account, b.account, "Bob");
  befriend(b.account, a.account, "Ann");
  for (Side* s : {&a, &b}) {
    s->other = (s == &a ? b : a).account.id;
    s->env = peer_env(s->account, relay_url, directory_id);
    s->log = tree.path() / ("peer-" + s->name + ".log");
  }
  a.launch();
  b.launch();
  // Without the UI thread's stall watch: its 1 ms timer is the benchmark's, not the program's.
  auto quiet = [&] {
    for (Side* s : {&a, &b}) {
      s->process->write_line("lone");
      s->expect("lone", seconds(10));
    }
  };
  quiet();
  const seconds idle(options.idle_s);
  progress("A and B locked; their idle anchor");
  const auto locked = switches_per_second({a.process->pid(), b.process->pid()}, idle);
  a.unlock(passphrase);
  b.unlock(passphrase);
  a.ready();
  b.ready();
  // The first address records and digests go out in the first seconds.
  std::this_thread::sleep_for(seconds(5));
  quiet();
  progress("A and B connected; idle");
  const auto connected = switches_per_second({a.process->pid(), b.process->pid()}, idle);

  // One side loses its addresses mid-chat and is given new ones; the other writes to it every
  // 50 ms throughout. Each side in turn: one of them accepted the session, whose path cannot move
  // from its side.
  struct Moved {
    std::string who;
    long sent = 0, lost = 0, duplicated = 0, out_of_order = 0;
    double back_ms = 0, longest_ms = 0;
  };
  std::vector<Moved> moves;
  long next = 0;
  auto move_during_chat = [&](Side& writer, Side& mover, const std::string& change) {
    progress(mover.name + "'s addresses change while " + writer.name + " writes to it");
    const long first = next;
    std::map<long, std::int64_t> sent_at;
    std::map<long, std::int64_t> row_at;
    auto take_row = [&](const std::optional<std::string>& line) {
      if (line && line->rfind("row ", 0) == 0) row_at.emplace(field(*line, 1), field(*line, 2));
    };
    auto chat_for = [&](milliseconds d) {
      const auto until = Clock::now() + d;
      while (Clock::now() < until) {
        const auto due = Clock::now() + milliseconds(50);
        writer.process->write_line("send " + std::to_string(next));
        sent_at[next++] = field(writer.expect("sent", seconds(10)), 2);
        while (Clock::now() < due) {
          take_row(mover.process->read_line(std::chrono::duration_cast<milliseconds>(due - Clock::now())));
        }
      }
    };
    chat_for(milliseconds(3000));
    if (!in_netns(mover.netns, [&] { return talvex::testing::sh(change); })) throw std::runtime_error("cannot move");
    const std::int64_t changed = now_ns();
    const long first_after = next;
    chat_for(milliseconds(15000));
    const auto settle_by = Clock::now() + seconds(60);
    while (row_at.size() < sent_at.size() && Clock::now() < settle_by) take_row(mover.process->read_line(milliseconds(100)));
    Moved m{mover.name};
    m.sent = next - first;
    std::int64_t back = 0;
    for (const auto& [seq, t] : row_at) {
      if (seq >= first_after && (back == 0 || t < back)) back = t;
      m.longest_ms = std::max(m.longest_ms, ms(t - sent_at[seq]));
    }
    m.back_ms = back == 0 ? -1 : ms(back - changed);
    std::vector<long> got;
    for (long n : mover.received()) {
      if (n >= first) got.push_back(n);
    }
    const std::set<long> distinct(got.begin(), got.end());
    for (long n = first; n < next; ++n) m.lost += distinct.count(n) == 0 ? 1 : 0;
    m.duplicated = static_cast<long>(got.size() - distinct.size());
    for (std::size_t i = 1; i < got.size(); ++i) m.out_of_order += got[i] <= got[i - 1] ? 1 : 0;
    moves.push_back(m);
  };
  if (options.hosts) {
    move_during_chat(a, b,
                     "ip addr flush dev tvbr && ip addr flush dev tvba && ip addr add 10.77.2.3/24 dev tvbr && "
                     "ip addr add 10.77.3.3/24 dev tvba && ip route add default via 10.77.2.1");
    move_during_chat(b, a,
                     "ip addr flush dev tvar && ip addr flush dev tvab && ip addr add 10.77.1.3/24 dev tvar && "
                     "ip addr add 10.77.3.4/24 dev tvab && ip route add default via 10.77.1.1");
  }

  constexpr int kQueued = 5;
  auto queue = [&] {
    for (int i = 0; i < kQueued; ++i) {
      a.process->write_line("send " + std::to_string(next++));
      a.expect("sent", seconds(10));
    }
  };

  progress("B killed, A writes to it, B starts again");
  b.process->kill_now();
  queue();
  std::this_thread::sleep_for(seconds(options.down_s));
  b.launch();
  a.process->write_line("drain-after-hello");
  b.unlock(passphrase);
  const std::int64_t b_unlocked = b.ready();
  const double restart_ms = ms(field(a.expect("drained", seconds(120)), 2) - b_unlocked);

  progress("B stopped for " + std::to_string(options.pause_s) + " s, A writes to it, B goes on");
  ::kill(b.process->pid(), SIGSTOP);
  queue();
  std::this_thread::sleep_for(seconds(options.pause_s));
  ::kill(b.process->pid(), SIGCONT);
  const std::int64_t resumed = now_ns();
  queue();
  a.process->write_line("drain-after-hello");
  const double pause_ms = ms(field(a.expect("drained", seconds(180)), 2) - resumed);

  for (Side* s : {&a, &b}) {
    s->process->write_line("quit");
    if (!s->process->wait_exit(seconds(10))) s->process->stop();
  }

  std::printf("Idle over %ld s, context switches a second, every thread of the process:\n", options.idle_s);
  std::printf("  locked (the anchor: no endpoint yet)  A %.2f  B %.2f\n", locked[0], locked[1]);
  std::printf("  unlocked, each other's friend connected  A %.2f  B %.2f   over the anchor: A %+.2f  B %+.2f"
              "   target: at most 1 a second more, %s\n",
              connected[0], connected[1], connected[0] - locked[0], connected[1] - locked[1],
              verdict(connected[0] - locked[0] <= 1.0 && connected[1] - locked[1] <= 1.0));
  for (const auto& m : moves) {
    std::printf("%s loses its addresses mid-chat and gets new ones, the other writing to it every 50 ms:\n"
                "  %ld messages: lost %ld, duplicated %ld, out of order %ld; the first written after the change\n"
                "  shown %.0f ms after it (target: under 5000 ms, %s); the longest wait from a send to its row %.0f ms\n",
                m.who.c_str(), m.sent, m.lost, m.duplicated, m.out_of_order, m.back_ms,
                verdict(m.back_ms >= 0 && m.back_ms < 5000), m.longest_ms);
  }
  std::printf("A friend killed and started again %ld s later on its store, %d messages written to it meanwhile:\n"
              "  from its unlock to the writer's empty outbox %.0f ms   target: under 1000 ms, %s\n",
              options.down_s, kQueued, restart_ms, verdict(restart_ms < 1000));
  std::printf("A friend stopped for %ld s, %d messages written during the pause and %d right after:\n"
              "  from SIGCONT to the writer's empty outbox %.0f ms   target: under 3000 ms, %s\n",
              options.pause_s, kQueued, kQueued, pause_ms, verdict(pause_ms < 3000));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse_options(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvex-returns: %s\n", e.what());
    return 1;
  }
}

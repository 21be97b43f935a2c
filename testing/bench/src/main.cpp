// talvex-bench: two processes, each the program's controller with its root window, store and
// endpoint, chat through a real talvex-relay on loopback; then the real talvex-desktop starts
// on a private X server. Prints the numbers beside their targets and fails only when the
// set-up itself breaks (a message lost, a process that does not come up).
//
//   talvex-bench [--count N] [--burst N] [--queued N] [--burst-limit SECONDS] [--flood-seconds N] [--flood-bytes N]
//                [--desktop PATH] [--desktop-runs N] [--no-desktop] [--peer-program PATH] [--keep]
//   talvex-bench --scale [--keep]              (the scale section alone: stalls on growing stores)
//   talvex-bench peer --peer <endpoint id> [--bind-all]   (one side; started by the benchmark itself)
//   talvex-bench bare-window                   (the start-up anchor; started by the benchmark itself)
//   talvex-bench flood ...                     (a friend's chat flood; started by the benchmark itself)
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "bare_window.hpp"
#include "child_process.hpp"
#include "first_frame.hpp"
#include "flood.hpp"
#include "peer.hpp"
#include "percentile.hpp"
#include "ui_stall.hpp"
#include "relay_process.hpp"
#include "scale.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"

namespace fs = std::filesystem;
using namespace talvex;
using namespace talvex::bench;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

struct Options {
  long count = 1000;
  long burst = 20000;
  long queued = 500;
  long desktop_runs = 5;
  long burst_limit_s = 120;
  long flood_s = 30;
  long flood_bytes = 0;
  bool desktop = true;
  fs::path desktop_path = TALVEX_BENCH_DESKTOP;
  // A and B run this build of talvex-bench (another build's controller, measured by this one).
  std::optional<fs::path> peer_program;
  bool keep = false;
  bool scale = false;
};

// A broken set-up: the temporary tree stays for its logs, every process started is stopped.
[[noreturn]] void die(const std::string& message) { throw std::runtime_error(message); }

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    auto number = [&]() {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || n <= 0) die(a + " needs a positive number");
      return n;
    };
    if (a == "--count") {
      o.count = number();
    } else if (a == "--burst") {
      o.burst = number();
    } else if (a == "--queued") {
      o.queued = number();
    } else if (a == "--burst-limit") {
      o.burst_limit_s = number();
    } else if (a == "--flood-seconds") {
      o.flood_s = number();
    } else if (a == "--flood-bytes") {
      o.flood_bytes = number();
    } else if (a == "--desktop-runs") {
      o.desktop_runs = number();
    } else if (a == "--desktop") {
      o.desktop_path = value();
    } else if (a == "--peer-program") {
      o.peer_program = value();
    } else if (a == "--no-desktop") {
      o.desktop = false;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--scale") {
      o.scale = true;
    } else {
      die("unknown argument " + a);
    }
  }
  return o;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::int64_t field(const std::string& line, std::size_t index) {
  const auto w = words(line);
  if (index >= w.size()) die("short answer: " + line);
  return std::stoll(w[index]);
}

// "0,1 / 2,3 / 4,5": the pairs of CPUs the rounds take in turn.
std::string cpu_pairs_text(const std::vector<std::vector<int>>& pairs) {
  std::string text;
  for (const auto& pair : pairs) {
    if (!text.empty()) text += " / ";
    for (std::size_t i = 0; i < pair.size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string(pair[i]);
    }
  }
  return text.empty() ? "any" : text;
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Progress on stderr, so that a slow phase shows where it is.
void progress(const char* phase) {
  static const auto start = std::chrono::steady_clock::now();
  const auto t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "[%6.2f s] %s\n", t, phase);
}

const char* verdict(bool met) { return met ? "meets the target" : "MISSES the target"; }

std::string answer_or_die(ChildProcess& child, const std::string& word, milliseconds limit, const std::string& who,
                          const fs::path& log) {
  auto line = child.expect(word, limit);
  if (!line) die(who + " gave no '" + word + "' answer; its log: " + log.string());
  return *line;
}

struct PeerRun {
  std::unique_ptr<ChildProcess> process;
  fs::path log;
  std::string name;
};

}  // namespace

double file_mb(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0.0 : static_cast<double>(size) / 1e6;
}

// A's "quit" to its exit with the store the flood left; stopped when it takes longer than 30 s.
std::string quit_after_flood(ChildProcess& a, const fs::path& store) {
  constexpr double kTargetMs = 3000;
  const double store_mb = file_mb(store);
  const double log_mb = file_mb(store.string() + "-wal");
  const auto from = std::chrono::steady_clock::now();
  a.write_line("quit");
  const bool ended = a.wait_exit(seconds(30)).has_value();
  const double took_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
  if (!ended) a.stop();
  char line[400];
  if (ended) {
    std::snprintf(line, sizeof line,
                  "A's quit after the flood, \"quit\" to its exit: %.0f ms, its store %.1f MB and its log %.1f MB"
                  " (target under %.0f ms, %s)\n",
                  took_ms, store_mb, log_mb, kTargetMs, verdict(took_ms < kTargetMs));
  } else {
    std::snprintf(line, sizeof line,
                  "A's quit after the flood: not ended within 30 s, stopped; its store %.1f MB and its log %.1f MB"
                  " (target under %.0f ms, MISSES the target)\n",
                  store_mb, log_mb, kTargetMs);
  }
  return line;
}

int run_benchmark(const Options& options) {
  if (sodium_init() < 0) die("libsodium did not start");
  ::setvbuf(stdout, nullptr, _IOLBF, 0);

  progress("start");
  TempTree tree("talvex-bench", options.keep);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (options.scale) {
    print_scale(self, tree.path());
    return 0;
  }
  relay::testing::RelayProcess relay;
  const std::string relay_url = relay.url();

  const std::string passphrase = random_passphrase();
  const Account a = make_account(tree.path() / "a", passphrase, "Ann");
  const Account b = make_account(tree.path() / "b", passphrase, "Bob");
  befriend(a, b, "Bob");
  befriend(b, a, "Ann");
  const Flooder flooder = make_flooder();
  befriend(a, Account{{}, flooder.id}, "Flood");

  std::printf("Talvex benchmark\n");
  std::printf("A and B: two processes, each the program's controller (root state, root window QML under\n"
              "QT_QPA_PLATFORM=offscreen with the software renderer, every user-action handler, a SQLite\n"
              "store file, its endpoint), talking through talvex-relay at %s.\n\n",
              relay_url.c_str());

  progress("stores ready, starting A and B");
  PeerRun peers[2];
  const Account* accounts[2] = {&a, &b};
  const char* names[2] = {"A", "B"};
  auto start_peer = [&](int i) {
    const Account& other = *accounts[1 - i];
    peers[i].name = names[i];
    peers[i].log = tree.path() / (std::string("peer-") + names[i] + ".log");
    peers[i].process = std::make_unique<ChildProcess>(
        std::vector<std::string>{options.peer_program.value_or(self).string(), "peer", "--peer",
                                 records::endpoint_id_hex(other.id)},
        peer_env(*accounts[i], relay_url), peers[i].log);
  };
  auto expect = [&](int who, const std::string& word, milliseconds limit) {
    return answer_or_die(*peers[who].process, word, limit, peers[who].name, peers[who].log);
  };

  // Start-up of the controller: process start to the root window's first frameSwapped. In rounds
  // of a bare window and then the controller on A's store, both on the round's pair of CPUs, so
  // that a change of the machine's load or of a CPU's speed falls on both alike; the ratio is the
  // median of the rounds' ratios.
  const auto pairs = cpu_pairs();
  std::vector<double> start_ms, start_bare_ms, start_ratios;
  for (long run = 0; run < options.desktop_runs; ++run) {
    const auto& cpus = pairs[static_cast<std::size_t>(run) % pairs.size()];
    const auto bare = bare_window_offscreen_ms(self, peer_env(a, relay_url), cpus, 1, tree.path() / "bare-window.log");
    const fs::path log = tree.path() / "controller-start.log";
    ChildProcess probe({self.string(), "peer", "--peer", records::endpoint_id_hex(b.id)}, peer_env(a, relay_url), log,
                       cpus);
    const auto line = answer_or_die(probe, "frame", seconds(60), "the controller", log);
    const double frame = ms(field(line, 1) - probe.started_ns());
    probe.stop();
    start_ms.push_back(frame);
    if (bare) {
      start_bare_ms.push_back(*bare);
      start_ratios.push_back(frame / *bare);
    }
  }
  // Then A and B for the rest of the run, one after the other, so that neither waits for the
  // other's CPU.
  double frame_ms[2];
  for (int i = 0; i < 2; ++i) {
    start_peer(i);
    const auto line = expect(i, "frame", seconds(60));
    frame_ms[i] = ms(field(line, 1) - peers[i].process->started_ns());
    std::fprintf(stderr, "%s peak RSS at first frame: %lld KiB\n", names[i], static_cast<long long>(field(line, 2)));
  }

  progress("first frames");
  ChildProcess& pa = *peers[0].process;
  // Unlock both; ready once each has the other's hello.
  for (int i = 0; i < 2; ++i) peers[i].process->write_line("unlock " + passphrase);
  long rss_after_unlock[2];
  long peak_after_unlock[2];
  double unlock_stall_ms[2];
  double connect_ms[2];
  for (int i = 0; i < 2; ++i) {
    const auto line = expect(i, "ready", seconds(60));
    connect_ms[i] = ms(field(line, 2) - field(line, 1));
    rss_after_unlock[i] = static_cast<long>(field(line, 3));
    peak_after_unlock[i] = static_cast<long>(field(line, 4));
    unlock_stall_ms[i] = ms(field(line, 5));
    std::fprintf(stderr, "%s peak RSS at ready: %lld KiB\n", names[i], static_cast<long long>(field(line, 4)));
  }
  progress("unlocked and connected");
  for (int i = 0; i < 2; ++i) {
    peers[i].process->write_line("open");
    expect(i, "opened", seconds(10));
  }

  // Latency: one message at a time, the next once the previous row is on B and A shows it
  // delivered.
  constexpr long kWarmUp = 10;
  std::vector<double> latency;
  std::vector<double> delivered_latency;
  latency.reserve(static_cast<std::size_t>(options.count));
  for (long seq = 0; seq < kWarmUp + options.count; ++seq) {
    if (seq == kWarmUp) {
      // The anchor of the burst's CPU: one message at a time, without the stall watch's ticks.
      pa.write_line("lone");
      expect(0, "lone", seconds(10));
    }
    pa.write_line("send " + std::to_string(seq));
    const auto sent = expect(0, "sent", seconds(10));
    const auto row = expect(1, "row", seconds(10));
    if (field(row, 1) != seq) die("B showed message " + words(row)[1] + " where " + std::to_string(seq) + " was due");
    const auto delivered = expect(0, "delivered", seconds(10));
    if (field(delivered, 1) != seq) die("A marked message " + words(delivered)[1] + " delivered where " + std::to_string(seq) + " was due");
    if (seq >= kWarmUp) {
      latency.push_back(ms(field(row, 2) - field(sent, 2)));
      delivered_latency.push_back(ms(field(delivered, 2) - field(sent, 2)));
    }
  }
  pa.write_line("cpu");
  const auto lone_cpu = expect(0, "cpu", seconds(10));
  progress("latency done");
  pa.write_line("drain");
  expect(0, "outbox-empty", seconds(60));

  // A burst of a tenth first: the anchor of the burst's CPU per message, streamed the same way
  // (frames that show many changes each), with a tenth as many messages in flight at the most.
  const long short_burst = std::max(options.burst / 10, 1L);
  peers[1].process->write_line("expect " + std::to_string(short_burst));
  expect(1, "expecting", seconds(10));
  pa.write_line("stall-reset");
  expect(0, "stall-reset", seconds(10));
  pa.write_line("burst " + std::to_string(short_burst));
  expect(1, "tp-done", seconds(60));
  expect(0, "outbox-empty", seconds(60));
  pa.write_line("cpu");
  const auto short_burst_cpu = expect(0, "cpu", seconds(10));

  // Throughput: a burst from A, done when B shows every row and A's outbox is empty. A slow
  // machine gets a partial figure, never a failure.
  // B counts from its answer on, so A starts only once B has it.
  peers[1].process->write_line("expect " + std::to_string(options.burst));
  expect(1, "expecting", seconds(10));
  pa.write_line("stall-reset");
  expect(0, "stall-reset", seconds(10));
  pa.write_line("burst " + std::to_string(options.burst));
  const auto burst_deadline = std::chrono::steady_clock::now() + milliseconds(options.burst_limit_s * 1000);
  auto left = [&] {
    return std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(burst_deadline - std::chrono::steady_clock::now()));
  };
  const auto burst_started = pa.expect("burst-start", left());
  if (!burst_started) die("A did not start its burst; its log: " + peers[0].log.string());
  const std::int64_t burst_start = field(*burst_started, 1);
  const auto burst_sent = pa.expect("burst-sent", left());
  const auto tp_done = burst_sent ? peers[1].process->expect("tp-done", left()) : std::nullopt;
  const auto emptied = tp_done ? pa.expect("outbox-empty", left()) : std::nullopt;
  const bool burst_finished = emptied.has_value();
  // Before the stats: their counts run on the UI thread and are no part of the burst.
  pa.write_line("stall");
  const double burst_stall_ms = ms(field(expect(0, "stall", seconds(10)), 1));
  std::string stats[2];
  for (int i = 0; i < 2; ++i) {
    peers[i].process->write_line("stats");
    stats[i] = expect(i, "stats", seconds(60));
  }
  const std::int64_t stats_at = now_ns();
  progress("burst done");

  // A friend who comes back: B goes, A queues messages for it, B returns and unlocks; A's
  // outbox drains after B's hello.
  peers[1].process->write_line("quit");
  if (!peers[1].process->wait_exit(seconds(10))) peers[1].process->stop();
  pa.write_line("await-offline");
  expect(0, "offline", seconds(60));
  pa.write_line("queue " + std::to_string(options.queued));
  expect(0, "queued", seconds(60));
  start_peer(1);
  expect(1, "frame", seconds(60));
  pa.write_line("stall-reset");
  expect(0, "stall-reset", seconds(10));
  pa.write_line("drain-after-hello");
  peers[1].process->write_line("unlock " + passphrase);
  expect(1, "ready", seconds(60));
  const auto drained = expect(0, "drained", seconds(120));
  const double drain_ms = ms(field(drained, 2) - field(drained, 1));
  pa.write_line("stall");
  const double drain_stall_ms = ms(field(expect(0, "stall", seconds(10)), 1));
  progress("drain done, the flood next");
  const FloodSetup flood{self, tree.path(), peer_env(Account{}, relay_url), flooder, a.id,
                         a.dir / storage::kDbFileName, options.flood_s, options.flood_bytes};
  const std::string flood_report = run_flood(flood, pa, *peers[1].process, kWarmUp + options.count);
  const std::string quit_report = quit_after_flood(pa, flood.a_store);
  peers[1].process->write_line("quit");
  if (!peers[1].process->wait_exit(seconds(10))) peers[1].process->stop();
  progress("peers stopped");

  const double p50 = percentile(latency, 50);
  const double p99 = percentile(latency, 99);
  std::printf("send_message on A to the row in B's chat model (chat_messages rowsInserted), %ld messages\n"
              "one at a time after %ld warm-up ones:\n",
              options.count, kWarmUp);
  std::printf("  p50 %.2f ms   p99 %.2f ms   max %.2f ms   target: p50 under 2 ms, %s\n", p50, p99,
              percentile(latency, 100), verdict(p50 < 2.0));
  const double delivered_p50 = percentile(delivered_latency, 50);
  std::printf("send_message on A to its row marked delivered on A (B's acknowledgement back):\n"
              "  p50 %.2f ms   p99 %.2f ms   max %.2f ms   target: p50 under 5 ms, %s\n",
              delivered_p50, percentile(delivered_latency, 99), percentile(delivered_latency, 100),
              verdict(delivered_p50 < 5.0));
  std::printf("Sustained: %ld messages sent by A's send_message, one per turn of its event loop; B stores and\n"
              "shows each and acknowledges it, A marks it delivered and empties its outbox:\n",
              options.burst);
  const long before_burst = kWarmUp + options.count + short_burst;
  const auto b_rows = field(stats[1], 3);
  if (burst_finished) {
    const std::int64_t end = std::max(field(*tp_done, 1), field(*emptied, 1));
    const double seconds_taken = ms(end - burst_start) / 1000.0;
    const double rate = static_cast<double>(options.burst) / seconds_taken;
    std::printf("  %.0f messages/s (%.2f s until B showed the last row and A's outbox was empty;\n"
                "  A's sending took %.2f s, B's last row came at %.2f s)   target: at least 10000/s, %s\n",
                rate, seconds_taken, ms(field(*burst_sent, 2) - burst_start) / 1000.0,
                ms(field(*tp_done, 1) - burst_start) / 1000.0, verdict(rate >= 10000));
  } else {
    const double seconds_taken = ms(stats_at - burst_start) / 1000.0;
    const double rate = static_cast<double>(b_rows - before_burst) / seconds_taken;
    std::printf("  not finished within %ld s: B had stored %lld of the %ld, %.0f messages/s"
                "   target: at least 10000/s, %s\n",
                options.burst_limit_s, static_cast<long long>(b_rows - before_burst), options.burst, rate,
                verdict(rate >= 10000));
  }
  std::printf("  stored on B: %lld incoming rows, %lld distinct ids (of %ld sent);"
              " A: %lld of %lld delivered, outbox %lld\n",
              static_cast<long long>(b_rows), static_cast<long long>(field(stats[1], 4)),
              before_burst + options.burst, static_cast<long long>(field(stats[0], 6)),
              static_cast<long long>(field(stats[0], 7)), static_cast<long long>(field(stats[0], 5)));
  std::printf("  A's send_message: %.3f ms per message (mean over the burst)\n", ms(field(stats[0], 8)));
  const auto per_message_us = [&](int side, int column) {
    return static_cast<double>(field(stats[side], column)) / 1000.0 / static_cast<double>(options.burst);
  };
  std::printf("  CPU per message of the burst: A's UI thread %.0f us, A's process %.0f us;"
              " B's UI thread %.0f us, B's process %.0f us\n",
              per_message_us(0, 9), per_message_us(0, 10), per_message_us(1, 9), per_message_us(1, 10));
  const auto anchor_us = [&](const std::string& cpu, long messages) {
    return static_cast<double>(field(cpu, 1)) / 1000.0 / static_cast<double>(messages);
  };
  const double lone_ui_us = anchor_us(lone_cpu, options.count);
  const double short_ui_us = anchor_us(short_burst_cpu, short_burst);
  const double over_lone = per_message_us(0, 9) / lone_ui_us;
  const double over_short = per_message_us(0, 9) / short_ui_us;
  std::printf("  A's UI thread per message beside two anchors of this run: one message at a time (the latency\n"
              "  run, each drawn in frames of its own) %.0f us, the burst %.2fx of it (target: at most 1.2x, %s);\n"
              "  a burst of %ld %.0f us, the long burst %.2fx of it (target: at most 1.2x, %s)\n",
              lone_ui_us, over_lone, verdict(over_lone <= 1.2), short_burst, short_ui_us, over_short,
              verdict(over_short <= 1.2));
  std::printf("A friend who comes back to %ld queued messages: A's outbox empty %.0f ms after B's hello"
              "   target: under 1000 ms, %s\n",
              options.queued, drain_ms, verdict(drain_ms < 1000));
  std::printf("A's UI thread, longest time without answering (a 1 ms timer's worst lateness):\n"
              "  burst %.1f ms, drain %.1f ms   target: under 50 ms, %s; the burst within a frame (16 ms), %s\n",
              burst_stall_ms, drain_stall_ms, verdict(std::max(burst_stall_ms, drain_stall_ms) < 50),
              verdict(burst_stall_ms <= 16));
  std::printf("Start-up of the controller, process start to the root window's first frameSwapped (offscreen,\n"
              "software renderer, unlock screen):\n  A %.0f ms   B %.0f ms; %zu rounds of a bare window and the controller,\n"
              "  both on the round's pair of CPUs (%s):\n",
              frame_ms[0], frame_ms[1], start_ms.size(), cpu_pairs_text(pairs).c_str());
  print_beside_bare("the controller's", median(start_ms),
                    start_bare_ms.empty() ? std::nullopt : std::optional(median(start_bare_ms)),
                    start_ratios);
  std::printf("Unlock to the peer's hello (key derivation, bring-up, endpoint, relay): A %.0f ms   B %.0f ms\n",
              connect_ms[0], connect_ms[1]);
  for (int i = 0; i < 2; ++i) {
    const double rss = static_cast<double>(rss_after_unlock[i]) / 1024.0;
    std::printf("Memory of %s: RSS %.1f MB after unlock (target under 150 MB, %s); %.1f MB after all messages,"
                " peak %.1f MB\n",
                names[i], rss, verdict(rss < 150), static_cast<double>(field(stats[i], 1)) / 1024.0,
                static_cast<double>(field(stats[i], 2)) / 1024.0);
    const double peak = static_cast<double>(peak_after_unlock[i]) / 1024.0;
    std::printf("  peak RSS %.1f MB after unlock (target under 150 MB, %s); the longest time its UI thread did not\n"
                "  answer from Unlock to the peer's hello %.1f ms (a 1 ms timer's worst lateness; target under 50 ms, %s)\n",
                peak, verdict(peak < 150), unlock_stall_ms[i], verdict(unlock_stall_ms[i] < 50));
  }
  std::fputs(flood_report.c_str(), stdout);
  std::fputs(quit_report.c_str(), stdout);
  print_first_run(self, tree.path() / "first-run", peer_env(Account{}, relay_url), records::endpoint_id_hex(a.id),
                  passphrase);

  if (!options.desktop) return 0;
  if (!fs::exists(options.desktop_path)) {
    std::printf("\ntalvex-desktop not found at %s: its start-up is not measured.\n", options.desktop_path.c_str());
    return 0;
  }
  std::printf("\nThe real program, %s, on a private Xvfb (no window manager), from process start;\n"
              "each round's bare window and starts on the round's pair of CPUs:\n",
              options.desktop_path.c_str());
  progress("starting Xvfb");
  XServer x(tree.path() / "xvfb.log");
  const Account returning = make_account(tree.path() / "desktop-returning", passphrase, "Ann");
  // The toolkit's choice of renderer (OpenGL through Mesa on Xvfb) and the software one.
  const char* backends[2] = {"", "software"};
  const char* kinds[2] = {"first start (Welcome screen)", "returning account (Unlock screen)"};
  int new_dirs = 0;
  for (const char* backend : backends) {
    const char* renderer = backend[0] == '\0' ? "default" : backend;
    // Rounds of a bare window and then each kind of start, on the round's pair of CPUs, so that a
    // change of the machine's load or of a CPU's speed falls on all three alike; the ratio is the
    // median of the rounds' ratios.
    std::vector<double> bare_mapped, bare_painted, bare_rss;
    struct Starts {
      std::vector<double> mapped, painted, rss_paint, rss_settled, ratios;
    } starts[2];
    const fs::path home = tree.path() / "desktop-home";
    auto desktop_env = [&](const fs::path& dir) {
      std::map<std::string, std::string> env = peer_env(Account{dir, {}}, relay_url);
      env["QT_QUICK_BACKEND"] = backend;
      env["XDG_DATA_HOME"] = (home / "data").string();
      env["XDG_CONFIG_HOME"] = (home / "config").string();
      env["XDG_STATE_HOME"] = (home / "state").string();
      return env;
    };
    for (long run = 0; run < options.desktop_runs; ++run) {
      const auto& cpus = pairs[static_cast<std::size_t>(run) % pairs.size()];
      const auto bare = bare_window_on_x(x, self, desktop_env(returning.dir), cpus, 1, tree.path() / "bare-window.log");
      if (bare) {
        bare_mapped.push_back(bare->mapped_ms);
        bare_painted.push_back(bare->painted_ms);
        bare_rss.push_back(static_cast<double>(bare->rss_kib_at_paint) / 1024.0);
      }
      for (int kind = 0; kind < 2; ++kind) {
        const fs::path dir = kind == 0 ? tree.path() / ("desktop-new-" + std::to_string(new_dirs++)) : returning.dir;
        fs::create_directories(dir);
        const auto env = desktop_env(dir);
        std::string error;
        auto frame = x.measure({options.desktop_path.string()}, env, cpus, tree.path() / "desktop.log", error);
        if (!frame) {
          std::printf("  run %ld: %s (log: %s)\n", run, error.c_str(), (tree.path() / "desktop.log").c_str());
          continue;
        }
        Starts& s = starts[kind];
        s.mapped.push_back(frame->mapped_ms);
        s.painted.push_back(frame->painted_ms);
        s.rss_paint.push_back(static_cast<double>(frame->rss_kib_at_paint) / 1024.0);
        s.rss_settled.push_back(static_cast<double>(frame->rss_kib_settled) / 1024.0);
        if (bare && bare->painted_ms > 0) s.ratios.push_back(frame->painted_ms / bare->painted_ms);
      }
    }
    if (!bare_painted.empty()) {
      std::printf("  %s renderer, a bare Qt Quick window, median of %zu: mapped %.0f ms, first drawn contents %.0f ms,"
                  " RSS %.1f MB\n",
                  renderer, bare_painted.size(), median(bare_mapped), median(bare_painted), median(bare_rss));
    }
    for (int kind = 0; kind < 2; ++kind) {
      const Starts& s = starts[kind];
      if (s.painted.empty()) continue;
      std::printf("  %s renderer, %s, median of %zu: window mapped %.0f ms, first drawn contents %.0f ms;\n"
                  "    RSS %.1f MB at first paint, %.1f MB a second later\n",
                  renderer, kinds[kind], s.painted.size(), median(s.mapped), median(s.painted), median(s.rss_paint),
                  median(s.rss_settled));
      print_beside_bare("first drawn contents", median(s.painted),
                        bare_painted.empty() ? std::nullopt : std::optional(median(bare_painted)),
                        s.ratios);
      std::printf("    RSS at first paint %.1f MB (target under 150 MB, %s)\n", median(s.rss_paint),
                  verdict(median(s.rss_paint) < 150));
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "peer") == 0) return run_peer(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "bare-window") == 0) return run_bare_window(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "flood") == 0) return run_flooder(argc, argv);
  try {
    return run_benchmark(parse_options(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvex-bench: %s\n", e.what());
    return 1;
  }
}

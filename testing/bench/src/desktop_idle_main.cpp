// talvex-desktop-idle: what two real talvex-desktop programs cost while nothing happens. Each
// runs on a host of its own in a network namespace (bound to all addresses, as it binds), on a
// private X server, with a talvex-relay and the directory peer on a third host and a direct
// link between the two. Both accounts are each other's friends; the passphrase is typed into
// each window (xdotool), and once the chat is up both are left alone. Over --idle seconds it
// prints, per program: context switches a second of all its threads, the UDP datagrams its
// host sent (its namespace's /proc/net/snmp) and the TCP segments it sent to the relay's port
// (an nftables counter), per hour. Then A quits (SIGTERM, as the tray's Quit): how long until its
// window has gone, and until its process has. It fails only when the set-up breaks.
//
//   talvex-desktop-idle [--desktop PATH] [--relay] [--idle SECONDS] [--settle SECONDS]
//                       [--stall-relay SECONDS]
//                       [--friend-away SECONDS | --friend-quits SECONDS | --relay-silent SECONDS]
//                       [--flood-friends N [--flood-rounds N] [--flood-seconds S] [--flood-after S]
//                        [--flood-bytes N]] [--keep]
// --desktop runs another build's program, for figures before and after a change. --relay: the
// direct link drops all it receives for the whole run (nftables), so the chat runs on the relay;
// A holds a message for B, and the chat is up once it has left A's outbox. Without it the chat
// is up once the direct link carries packets both ways. --settle: how long after that the
// window starts (20 s). --stall-relay: before the quit the relay process is stopped (SIGSTOP) this
// long, and A quits 3 s after it goes on: round trips measured across the stall stay long for a
// while. --friend-away: B's host drops all it receives and sends for this long before A quits, as
// a friend's that went away without closing; --friend-quits: B quits as the user would, closing
// its connections, this long before; --relay-silent: the relay's host drops all it receives for
// this long, as a relay whose host went down (B stays, on the direct link without --relay).
// Meanwhile A's figures follow minute by minute, with the dials to B that failed (from A's log).
// --flood-friends: A's store is on a disk under the free-space floor and that many more friends
// flood A for --flood-seconds (5), end and connect again, --flood-rounds times (20), with chats of
// --flood-bytes; --flood-after (60) s after the last, A's RSS beside what an outside
// malloc_trim(0) leaves (reconnect_flood.hpp), instead of the idle window. Exit 77: network
// namespaces are not available here.
#include <signal.h>
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts.hpp"
#include "child_process.hpp"
#include "driver_lines.hpp"
#include "first_frame.hpp"
#include "idle_switches.hpp"
#include "peer_process.hpp"
#include "program_log.hpp"
#include "reconnect_flood.hpp"
#include "relay_process.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/testing/netns.hpp"
#include "talvex/testing/small_disk.hpp"

namespace fs = std::filesystem;
using namespace talvex;
using namespace talvex::bench;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using talvex::testing::in_netns;
using talvex::testing::link_counts;
using talvex::testing::Namespaces;

namespace {

// What A is left with once the idle window is over: B there, B gone without closing, B quit, or
// B there and the relay's host silent.
enum class Leaving { stays, vanishes, quits, relay_silent };

struct Options {
  std::string desktop = TALVEX_BENCH_DESKTOP;
  long idle_s = 60;
  long settle_s = 20;
  long stall_s = 0;
  long away_s = 0;
  bool relay = false;
  Leaving leaving = Leaving::stays;
  ReconnectFlood flood;
  bool keep = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      o.keep = true;
    } else if (a == "--relay") {
      o.relay = true;
    } else if (a == "--desktop" && i + 1 < argc) {
      o.desktop = argv[++i];
    } else if ((a == "--idle" || a == "--settle" || a == "--stall-relay" || a == "--friend-away" ||
                a == "--friend-quits" || a == "--relay-silent") && i + 1 < argc) {
      const long n = std::strtol(argv[++i], nullptr, 10);
      if (n <= 0) throw std::runtime_error(a + " needs a positive number");
      (a == "--idle" ? o.idle_s : a == "--settle" ? o.settle_s : a == "--stall-relay" ? o.stall_s : o.away_s) = n;
      if (a == "--friend-away") o.leaving = Leaving::vanishes;
      if (a == "--friend-quits") o.leaving = Leaving::quits;
      if (a == "--relay-silent") o.leaving = Leaving::relay_silent;
    } else if ((a == "--flood-friends" || a == "--flood-rounds" || a == "--flood-seconds" || a == "--flood-after" ||
                a == "--flood-bytes") && i + 1 < argc) {
      const long n = std::strtol(argv[++i], nullptr, 10);
      if (n <= 0) throw std::runtime_error(a + " needs a positive number");
      if (a == "--flood-friends") o.flood.friends = static_cast<int>(n);
      else if (a == "--flood-rounds") o.flood.rounds = static_cast<int>(n);
      else (a == "--flood-seconds" ? o.flood.flood_s : a == "--flood-bytes" ? o.flood.bytes : o.flood.after_s) = n;
    } else {
      throw std::runtime_error("unknown argument " + a);
    }
  }
  return o;
}

// The UDP datagrams the host of process `pid` has sent (its namespace's counter).
long udp_sent(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/snmp");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("Udp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == "OutDatagrams") return std::stol(value);
    }
  }
  throw std::runtime_error("no UDP counters for process " + std::to_string(pid));
}

// A shell command's output; it fails when the command does.
std::string command_output(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) throw std::runtime_error(cmd + " failed");
  return out;
}

// xdotool on `display`, its output.
std::string xdotool(const std::string& display, const std::string& args) {
  try {
    return command_output("DISPLAY=" + display + " /usr/bin/xdotool " + args + " 2>/dev/null");
  } catch (const std::runtime_error&) {
    return {};  // a search that finds no window yet
  }
}

// What a program's host sends to the relay, counted by nftables in its namespace: all TCP
// segments to the relay's port and, by their length, those that carry nothing (TCP's own
// acknowledgements: 52 bytes with the timestamps Linux sends) and those whose frames are too
// short for a datagram (relay pings and pongs, 11 bytes each). With `cut_direct`, the direct
// link drops everything it receives.
constexpr const char* kTable = "talvex_idle";
constexpr const char* kCounters[] = {"relay_tcp", "relay_bare", "relay_short"};

void count_relay_segments(int netns, std::uint16_t relay_port, const char* direct_link, bool cut_direct) {
  const std::string to_relay = std::string("ip daddr ") + Namespaces::kRelayHost + " tcp dport " + std::to_string(relay_port);
  std::string rules = std::string("table inet ") + kTable + " {\n";
  for (const char* c : kCounters) rules += std::string("  counter ") + c + " {}\n";
  rules += "  chain out {\n    type filter hook output priority 0;\n";
  rules += "    " + to_relay + " counter name relay_tcp\n";
  rules += "    " + to_relay + " ip length 52 counter name relay_bare\n";
  rules += "    " + to_relay + " ip length 53-84 counter name relay_short\n  }\n";
  if (cut_direct) {
    rules += std::string("  chain in {\n    type filter hook input priority 0;\n    iifname \"") + direct_link + "\" drop\n  }\n";
  }
  rules += "}\n";
  auto loaded = in_netns(netns, [&] { return talvex::testing::sh("nft -f - <<'EOF'\n" + rules + "EOF\n"); });
  if (!loaded) throw std::runtime_error("nftables: " + loaded.error().full());
}

// The host of the namespace drops all it receives and sends but on its loopback, as one whose
// network went (or, for the relay's host, one that went down).
void drop_all(int netns) {
  const std::string rules = "table inet talvex_away {\n"
                            "  chain in { type filter hook input priority -10; iif != lo drop; }\n"
                            "  chain out { type filter hook output priority -10; oif != lo drop; }\n}\n";
  auto loaded = in_netns(netns, [&] { return talvex::testing::sh("nft -f - <<'EOF'\n" + rules + "EOF\n"); });
  if (!loaded) throw std::runtime_error("nftables: " + loaded.error().full());
}

struct RelaySegments {
  std::uint64_t all = 0, bare = 0, shorter = 0;
};

RelaySegments relay_segments(int netns) {
  auto packets = [&](const char* counter) {
    const std::string out = in_netns(netns, [&] {
      return command_output(std::string("nft list counter inet ") + kTable + " " + counter);
    });
    const auto at = out.find("packets ");
    if (at == std::string::npos) throw std::runtime_error("no packets in nft's counter " + std::string(counter));
    return std::stoull(out.substr(at + 8));
  };
  return {packets(kCounters[0]), packets(kCounters[1]), packets(kCounters[2])};
}

struct Program {
  std::string name;
  int netns;
  const char* direct_link;  // its end of the direct link
  Account account;
  std::unique_ptr<XServer> x;
  std::unique_ptr<ChildProcess> process;

  void start(const Options& options, const fs::path& root, const std::string& relay_url,
             const std::string& directory_id) {
    x = std::make_unique<XServer>(root / ("xvfb-" + name + ".log"));
    auto env = peer_env(account, relay_url, directory_id);
    const fs::path home = root / ("home-" + name);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    env.insert_or_assign("DISPLAY", x->display());
    env.insert_or_assign("QT_QPA_PLATFORM", "xcb");
    env.insert_or_assign("HOME", home.string());
    env.insert_or_assign("XDG_RUNTIME_DIR", (home / "run").string());
    env.insert_or_assign("XDG_CONFIG_HOME", (home / "config").string());
    env.insert_or_assign("XDG_DATA_HOME", (home / "share").string());
    const std::vector<std::string> argv{options.desktop};
    const fs::path log = root / ("desktop-" + name + ".log");
    process = in_netns(netns, [&] { return std::make_unique<ChildProcess>(argv, env, log); });
  }

  // Types the passphrase into the unlock screen once its window is shown.
  void unlock(const std::string& passphrase) {
    std::string window;
    for (const auto limit = Clock::now() + seconds(60); window.empty(); std::this_thread::sleep_for(milliseconds(200))) {
      if (Clock::now() > limit) throw std::runtime_error(name + " showed no window");
      std::istringstream(xdotool(x->display(), "search --onlyvisible --pid " + std::to_string(process->pid()))) >> window;
    }
    // No window manager: the pointer over the window gives it the keyboard.
    xdotool(x->display(), "windowfocus --sync " + window);
    xdotool(x->display(), "mousemove --window " + window + " 10 10");
    xdotool(x->display(), "key --delay 30 Tab");
    xdotool(x->display(), "type --delay 12 -- '" + passphrase + "'");
    xdotool(x->display(), "key Return");
  }

  // Whether its window is still shown.
  bool window_shown() {
    std::string window;
    std::istringstream(xdotool(x->display(), "search --onlyvisible --pid " + std::to_string(process->pid()))) >> window;
    return !window.empty();
  }

  talvex::testing::LinkCounts direct_link_counts() {
    auto counts = link_counts(netns, direct_link);
    if (!counts) throw std::runtime_error(counts.error().full());
    return *counts;
  }
  RelaySegments relay_segments() { return ::relay_segments(netns); }
  std::uint64_t direct_packets() {
    const auto counts = direct_link_counts();
    return counts.rx_packets + counts.tx_packets;
  }
};

// B leaves or the relay's host goes silent as options.leaving says, for options.away_s: A's
// wake-ups, the TCP segments it sends to the relay, its failed dials to B and its log lines,
// minute by minute and over the whole span, beside its wake-ups in the window before (`before`,
// B there and idle).
void watch_alone(const Options& options, Program& a, Program& b, int relay_netns, double before) {
  const std::string b_hex = records::endpoint_id_hex(b.account.id);
  const auto logs_from = log_counts(a.account.dir, b_hex);
  const char* then = "";
  switch (options.leaving) {
    case Leaving::vanishes:
      drop_all(b.netns);
      then = "B went away without closing (its host dropped everything), and A stayed alone";
      break;
    case Leaving::quits:
      b.process->stop();
      then = "B quit, closing its connections, and A stayed alone";
      break;
    case Leaving::relay_silent:
      drop_all(relay_netns);
      then = "the relay's host dropped everything (the relay and the directory peer silent), B there";
      break;
    case Leaving::stays: return;
  }
  progress(then);
  const long udp_from = udp_sent(a.process->pid());
  const auto relay_from = a.relay_segments();
  std::printf("\nThen %s, for %ld s:\n", then, options.away_s);
  std::printf("  minute  wake-ups/s  TCP segments to the relay  pings and pongs  failed dials to B  log lines\n");
  double switches = 0;
  auto relay_last = relay_from;
  auto logs_last = logs_from;
  for (long done = 0; done < options.away_s;) {
    const long span = std::min(60L, options.away_s - done);
    const double rate = switches_per_second({a.process->pid()}, seconds(span))[0];
    const auto relay_now = a.relay_segments();
    const auto logs_now = log_counts(a.account.dir, b_hex);
    std::printf("  %6ld  %10.2f  %25llu  %15llu  %17ld  %9ld\n", done / 60 + 1, rate,
                static_cast<unsigned long long>(relay_now.all - relay_last.all),
                static_cast<unsigned long long>(relay_now.shorter - relay_last.shorter),
                logs_now.failed_dials - logs_last.failed_dials, logs_now.lines - logs_last.lines);
    switches += rate * static_cast<double>(span);
    done += span;
    relay_last = relay_now;
    logs_last = logs_now;
  }
  const double per_hour = 3600.0 / static_cast<double>(options.away_s);
  std::printf("  over the %ld s: A %.2f wake-ups/s (%.2f in the window above, B and the relay there); per hour %.0f UDP datagrams,\n"
              "  %.0f TCP segments to the relay (%.0f bare acknowledgements, %.0f relay pings and pongs);\n"
              "  %ld failed dials to B and %ld log lines in all\n",
              options.away_s, switches / static_cast<double>(options.away_s), before,
              static_cast<double>(udp_sent(a.process->pid()) - udp_from) * per_hour,
              static_cast<double>(relay_last.all - relay_from.all) * per_hour,
              static_cast<double>(relay_last.bare - relay_from.bare) * per_hour,
              static_cast<double>(relay_last.shorter - relay_from.shorter) * per_hour,
              logs_last.failed_dials - logs_from.failed_dials, logs_last.lines - logs_from.lines);
}

int run(const Options& options) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  ::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  TempTree tree("talvex-desktop-idle", options.keep);
  // Flooded, A's store lies on a small disk, in a mount namespace this process takes before its
  // first thread: every thread and child shares it, and it goes with the process.
  std::optional<talvex::testing::DiskHere> small_disk;
  if (options.flood.friends > 0) {
    fs::create_directories(tree.path() / "a");
    small_disk.emplace(tree.path() / "a", "tmpfs", "size=200m");
    if (!small_disk->mounted()) throw std::runtime_error("no small disk for A's store");
  }
  Namespaces ns;
  if (auto made = ns.create(true); !made) {
    std::printf("talvex-desktop-idle: skipped: network namespaces not available: %s\n", made.error().full().c_str());
    return 77;
  }
  auto relay = in_netns(ns.r(), [] {
    return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
  });
  const std::string relay_url = "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay->port());
  std::array<std::uint8_t, 32> directory_key{};
  randombytes_buf(directory_key.data(), directory_key.size());
  auto directory = in_netns(ns.r(), [&] {
    return std::make_unique<talvex::testing::PeerProcess>(
        TALVEX_ZERO_PEER_BIN, std::vector<std::string>{"--key", codec::hex_encode(directory_key), "--relay", relay_url});
  });
  const std::string directory_id = records::endpoint_id_hex(directory->id());

  const std::string passphrase = random_passphrase();
  Program a{"A", ns.a(), "tvab", make_account(tree.path() / "a", passphrase, "Ann"), nullptr, nullptr};
  Program b{"B", ns.b(), "tvba", make_account(tree.path() / "b", passphrase, "Bob"), nullptr, nullptr};
  befriend(a.account, b.account, "Bob");
  befriend(b.account, a.account, "Ann");
  const auto flooders = befriend_flooders(a.account, options.flood.friends);
  // Under the floor, a tenth of the disk: friends' messages wait at their senders.
  if (!flooders.empty()) leave_free(a.account.dir, 8u << 20);
  if (options.relay) {
    queue_message(a.account, passphrase, b.account, "across the relay");
    if (outbox_size(a.account) != 1) throw std::runtime_error("the message for B is not in A's outbox");
  }
  for (Program* p : {&a, &b}) count_relay_segments(p->netns, relay->port(), p->direct_link, options.relay);
  for (Program* p : {&a, &b}) p->start(options, tree.path(), relay_url, directory_id);
  progress("both programs started; unlocking");
  for (Program* p : {&a, &b}) p->unlock(passphrase);

  // The chat is up: on the relay, A's message has left its outbox (B acknowledged it); on the
  // direct link, it carries their packets both ways (a locked program sends none).
  auto connected = [&] {
    if (options.relay) return outbox_size(a.account) == 0;
    const auto counts = a.direct_link_counts();
    return counts.rx_packets >= 3 && counts.tx_packets >= 3;
  };
  const char* path = options.relay ? "the relay" : "the direct link";
  for (const auto limit = Clock::now() + seconds(60); !connected(); std::this_thread::sleep_for(milliseconds(100))) {
    if (Clock::now() > limit) {
      throw std::runtime_error(std::string("no chat on ") + path + " within 60 s of the unlock; logs in " + tree.path().string());
    }
  }
  progress(std::string("chat up on ") + path + "; settling");
  std::this_thread::sleep_for(seconds(options.settle_s));
  if (!flooders.empty()) {
    run_reconnect_flood(options.flood, a.process->pid(), a.account, flooders, relay_url, ns.r(), tree.path());
    for (Program* p : {&a, &b}) p->process->stop();
    return 0;
  }
  progress("idle");
  const long udp_a = udp_sent(a.process->pid()), udp_b = udp_sent(b.process->pid());
  const auto direct_a = a.direct_packets(), direct_b = b.direct_packets();
  const auto relay_a = a.relay_segments(), relay_b = b.relay_segments();
  const auto switches = switches_per_second({a.process->pid(), b.process->pid()}, seconds(options.idle_s));
  const double per_hour = 3600.0 / static_cast<double>(options.idle_s);
  auto hourly = [&](auto later, auto earlier) { return static_cast<double>(later - earlier) * per_hour; };
  const double sent_a = hourly(udp_sent(a.process->pid()), udp_a);
  const double sent_b = hourly(udp_sent(b.process->pid()), udp_b);
  const double link_a = hourly(a.direct_packets(), direct_a);
  const double link_b = hourly(b.direct_packets(), direct_b);
  const auto relay_a_end = a.relay_segments(), relay_b_end = b.relay_segments();
  std::printf("Two idle talvex-desktop programs (%s), each other's friend, their chat on %s%s; over %ld s\n"
              "from %ld s after the chat was up:\n",
              options.desktop.c_str(), path, options.relay ? " (the direct link drops what it receives)" : "",
              options.idle_s, options.settle_s);
  std::printf("  context switches a second, all threads   A %.2f  B %.2f   target: at most %s\n", switches[0], switches[1],
              options.relay ? "1" : "about 0.5");
  std::printf("  UDP datagrams its host sent per hour     A %.0f  B %.0f\n", sent_a, sent_b);
  std::printf("  TCP segments to the relay per hour       A %.0f  B %.0f\n", hourly(relay_a_end.all, relay_a.all),
              hourly(relay_b_end.all, relay_b.all));
  std::printf("    of them bare acknowledgements          A %.0f  B %.0f\n", hourly(relay_a_end.bare, relay_a.bare),
              hourly(relay_b_end.bare, relay_b.bare));
  std::printf("    relay pings and pongs alone            A %.0f  B %.0f\n", hourly(relay_a_end.shorter, relay_a.shorter),
              hourly(relay_b_end.shorter, relay_b.shorter));
  std::printf("  packets on the direct link per hour      %.0f (both ways and neighbour discovery, seen from A; %.0f from B)\n",
              link_a, link_b);
  if (options.stall_s > 0) {
    if (!relay->freeze(true)) throw std::runtime_error("the relay could not be stopped");
    std::this_thread::sleep_for(seconds(options.stall_s));
    relay->freeze(false);
    std::this_thread::sleep_for(seconds(3));
  }
  if (options.leaving != Leaving::stays) watch_alone(options, a, b, ns.r(), switches[0]);
  // A's quit, polled every 5 ms: the window's end is the anchor of the process's.
  const auto quit = Clock::now();
  ::kill(a.process->pid(), SIGTERM);
  double window_gone = -1;
  while (!a.process->wait_exit(milliseconds(0))) {
    if (Clock::now() - quit > seconds(15)) throw std::runtime_error("A did not end within 15 s of its quit");
    if (window_gone < 0 && !a.window_shown()) window_gone = std::chrono::duration<double>(Clock::now() - quit).count();
    std::this_thread::sleep_for(milliseconds(5));
  }
  const double process_gone = std::chrono::duration<double>(Clock::now() - quit).count();
  for (Program* p : {&a, &b}) p->process->stop();

  const std::string after = std::string(options.stall_s > 0 ? " 3 s after a relay stall" : "") +
                            (options.leaving == Leaving::stays ? ""
                             : " " + std::to_string(options.away_s) +
                                   (options.leaving == Leaving::vanishes   ? " s after B's host went silent"
                                    : options.leaving == Leaving::quits    ? " s after B quit"
                                                                           : " s after the relay's host went silent"));
  std::printf("A quits (SIGTERM)%s: its window gone after %.3f s, its process after %.3f s\n", after.c_str(),
              window_gone, process_gone);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse_options(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvex-desktop-idle: %s\n", e.what());
    return 1;
  }
}

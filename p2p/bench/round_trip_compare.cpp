/*
 * Measures 100-byte round trips to an echo in a second process, over blocking UDP, event-loop UDP
 * and a QUIC stream, and prints medians, ratios, context switches and CPU time.
 * compare_round_trips spawns the peer through EchoPeer, reads a hello line with its ports and
 * endpoint id, and opens one QUIC stream that serves all the rounds. From then on the pipes carry
 * one command and its reply at a time, so both sides must agree on how many lines a reply has. If
 * a trace is asked for, both processes record events, and print_trace merges them by timestamp.
 */
#include "round_trip_compare.hpp"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_runtime.hpp"
#include "echo_server.hpp"
#include "micros.hpp"
#include "raw_udp.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/p2p/trace.hpp"
#include "talvex/testing/cpus.hpp"

extern char** environ;

namespace talvex::p2p::bench {
namespace {

using Clock = std::chrono::steady_clock;
// A round alternates blocks of UDP and QUIC round trips, so that both meet the host in the same
// state: on a virtual machine, waking an idle CPU takes a fast or a slow way that changes from one
// part of a run to the next, and each measured alone for longer could meet either.
constexpr int kWarmUp = 50;  // round trips of each block not counted
constexpr int kBlock = 500;
constexpr int kBlocks = 10;
constexpr int kRounds = 3;

// This process's context switches and CPU time so far.
struct Usage {
  double switches = 0, cpu_us = 0;
  // RUSAGE_SELF sums over all threads of the process, so the runtime's workers and the echo
  // threads are counted too. Two readings are meant to be subtracted; one alone includes
  // everything since the process started.
  static Usage now() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto tv_us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw), tv_us(ru.ru_utime) + tv_us(ru.ru_stime)};
  }
  Usage operator-(const Usage& o) const { return {switches - o.switches, cpu_us - o.cpu_us}; }
  Usage& operator+=(const Usage& o) {
    switches += o.switches;
    cpu_us += o.cpu_us;
    return *this;
  }
};

// Keeps the calling thread, and the threads it starts meanwhile, on one CPU (none when negative);
// the thread's old set comes back at the end.
class PinnedThread {
 public:
  // The mask applies to the calling thread and is inherited by what it starts later, so the pin
  // must come before the runtime's threads. Should either call fail, pinned_ stays false and the
  // destructor leaves the affinity alone.
  explicit PinnedThread(int cpu) {
    CPU_ZERO(&old_);
    if (cpu < 0 || ::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~PinnedThread() {
    if (pinned_) ::sched_setaffinity(0, sizeof old_, &old_);
  }
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;

 private:
  cpu_set_t old_;
  bool pinned_ = false;
};

// Takes a copy, so the caller's order is kept. For an even count it picks the upper of the two
// middle values: {1, 2, 3, 4} gives index 2, which is 3. An empty input gives 0, which callers
// check before dividing by it.
double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Holds bi and out by reference across suspensions, so the caller must keep both alive until it
// ends; the callers here block on the future. The first failed write or read ends it early, with
// fewer samples in out.
asio::awaitable<void> quic_round_trips(BiStream& bi, int samples, std::vector<double>& out) {
  std::array<std::uint8_t, 100> frame{};
  for (int i = 0; i < kWarmUp + samples; ++i) {
    auto t0 = Clock::now();
    if (!co_await bi.send.write_all(frame)) break;
    if (!co_await bi.recv.read_exact(frame)) break;
    if (i >= kWarmUp) out.push_back(micros(Clock::now() - t0));
  }
}

// The echo process, spoken to over its standard input and output.
class EchoPeer {
 public:
  EchoPeer(const char* self, int workers, int cpu) {
    int in[2], out[2];
    // O_CLOEXEC keeps the dialler's ends of the pipes out of the child. If the child held a copy
    // of in[1], it would never see end of file on its own standard input. The copies that dup2
    // makes on 0 and 1 stay open across the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string arg0 = self, arg1 = "echo-peer", arg2 = std::to_string(workers), arg3 = std::to_string(cpu);
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
    if (posix_spawn(&pid_, self, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed on this side, the child's exit shows up as end of file in
    // line() instead of an endless wait.
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  // Closing to_ ends the peer's command loop through end of file, and SIGTERM stops a peer that is
  // not reading commands. waitpid then reaps it, so no zombie is left.
  ~EchoPeer() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  // Returns an empty string when the peer did not start or has closed its output, so callers see a
  // failure as a reply that does not parse.
  std::string line() {
    std::array<char, 256> buf{};
    if (pid_ <= 0 || !from_ || !std::fgets(buf.data(), buf.size(), from_)) return {};
    std::string s = buf.data();
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The flush is needed because a stream on a pipe is fully buffered: the command would stay here
  // while line() waits for its answer. Only the first line of the reply is returned; for "dump"
  // the caller reads the rest with line().
  std::string ask(const char* command) {
    if (!to_) return {};
    std::fprintf(to_, "%s\n", command);
    std::fflush(to_);
    return line();
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

struct Tagged {
  bool far;  // recorded by the echo process
  trace::Event e;
};

// Cuts the merged events into round trips at each write_all of the dialler and prints, for each
// step seen in most of them, the median time since that write.
void print_trace(std::vector<Tagged> events, double round_p50) {
  // Both processes' events go on one time line, so the offsets across them hold only if both take
  // their timestamps from the same clock.
  std::sort(events.begin(), events.end(), [](const Tagged& a, const Tagged& b) { return a.e.ns < b.e.ns; });
  struct Key {
    bool far;
    trace::Step step;
    int nth;  // the how-manieth such step in its round trip
    auto operator<=>(const Key&) const = default;
  };
  std::map<Key, std::vector<double>> offsets;
  std::size_t trips = 0;
  std::int64_t start = 0;
  std::map<std::pair<bool, trace::Step>, int> seen;
  for (const auto& t : events) {
    if (!t.far && t.e.step == trace::Step::app_write) {
      ++trips;
      start = t.e.ns;
      seen.clear();
    }
    // Events before the first write have no start to be measured from.
    if (trips == 0) continue;
    // Numbers repeats within one trip: a second readable on the same side gets nth 1, and so a row
    // of its own marked "(again)", instead of blurring the median of the first.
    const int nth = seen[{t.far, t.e.step}]++;
    offsets[{t.far, t.e.step, nth}].push_back(static_cast<double>(t.e.ns - start) / 1000.0);
  }
  std::vector<std::pair<double, Key>> timeline;
  for (const auto& [k, v] : offsets) {
    // Half the trips is enough: of 10, a step seen in 5 is kept and one seen in 4 is dropped.
    if (v.size() * 2 >= trips) timeline.push_back({p50(v), k});
  }
  std::sort(timeline.begin(), timeline.end());
  std::printf("Where a QUIC round trip goes (%zu traced round trips; median time since write_all was called):\n", trips);
  double before = 0;
  // The bracketed figure is the difference between two medians, not the median of the differences:
  // steps at 12.0 and 15.5 us print +3.5 for the second.
  for (const auto& [at, k] : timeline) {
    std::printf("  %7.1f us (+%5.1f)  %-7s %s%s\n", at, at - before, k.far ? "echo" : "dialler", trace::name(k.step),
                k.nth > 0 ? " (again)" : "");
    before = at;
  }
  // Work besides the one packet each way: packets of their own for acknowledgements, extra
  // wake-ups of the socket, and the connections' timers.
  std::map<std::pair<bool, trace::Step>, std::size_t> counts;
  for (const auto& t : events) ++counts[{t.far, t.e.step}];
  // At least 1, so that a trace without any write does not divide by zero.
  const double n = static_cast<double>(std::max<std::size_t>(trips, 1));
  for (bool far : {false, true}) {
    std::printf("  per round trip, %-7s: %.2f packets without stream data, %.2f socket wake-ups, %.2f replies "
                "waited for on the socket, %.2f timer moves, %.2f timer runs\n",
                far ? "echo" : "dialler", static_cast<double>(counts[{far, trace::Step::control_written}]) / n,
                static_cast<double>(counts[{far, trace::Step::readable}]) / n,
                static_cast<double>(counts[{far, trace::Step::reply_read}]) / n,
                static_cast<double>(counts[{far, trace::Step::timer_moved}]) / n,
                static_cast<double>(counts[{far, trace::Step::timer_fired}]) / n);
  }
  std::printf("  the traced round trips' p50: %.1f us\n", round_p50);
}

}  // namespace

// Returns 1 only when the set-up failed; otherwise it serves commands until standard input ends
// and then exits the process itself. The pin comes first so that the echo threads and the
// runtime's workers inherit it.
int run_echo_peer(int workers, int cpu) {
  PinnedThread pinned(cpu);
  std::uint16_t udp_port = 0, loop_port = 0;
  const int fd = udp_socket(udp_port, UdpWait::blocking), loop_fd = udp_socket(loop_port, UdpWait::event_loop);
  if (fd < 0 || loop_fd < 0) return 1;
  std::thread(echo_udp, fd, UdpWait::blocking).detach();
  std::thread(echo_udp, loop_fd, UdpWait::event_loop).detach();

  BenchRuntime runtime(workers);
  auto& io = runtime.io();
  EndpointOptions so;
  so.alpns = {"bench/1"};
  so.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  auto server = Endpoint::bind(io.get_executor(), so);
  if (!server) return 1;
  asio::co_spawn(io, serve(*server), asio::detached);
  // The hello line: its four fields must keep the order that compare_round_trips scans. It is
  // printed once the sockets are bound and serve is started, and flushed because the dialler waits
  // for it before doing anything else.
  std::printf("%u %u %u %s\n", udp_port, loop_port, server->bound_addrs().front().port(),
              codec::hex_encode(server->id()).c_str());
  std::fflush(stdout);
  std::array<char, 64> line{};
  while (std::fgets(line.data(), line.size(), stdin)) {
    if (std::strncmp(line.data(), "trace", 5) == 0) {
      trace::start(1 << 20);
      // The answer goes out after recording has started, so once ask() returns on the dialler's
      // side no later event here is missed.
      std::printf("ok\n");
    } else if (std::strncmp(line.data(), "usage", 5) == 0) {
      const auto u = Usage::now();
      std::printf("%.0f %.0f\n", u.switches, u.cpu_us);
    } else if (std::strncmp(line.data(), "dump", 4) == 0) {
      auto events = trace::stop();
      // The count goes first, so the dialler knows how many event lines to read.
      std::printf("%zu\n", events.size());
      for (const auto& e : events) std::printf("%d %lld\n", static_cast<int>(e.step), static_cast<long long>(e.ns));
    }
    std::fflush(stdout);
  }
  // The dialler is gone: nothing to close in order.
  std::_Exit(0);
}

bool compare_round_trips(const char* self, int workers, bool traced) {
  // Each process on a core of its own, as on two devices. Left to the scheduler, the two sometimes
  // share one, and not always alike for the UDP and the QUIC rounds: the ratio then swung between
  // 1.5x and 2.9x from run to run.
  const auto cpus = talvex::testing::allowed_cpus();
  const bool pin = cpus.size() >= 2;
  // The child starts with this thread's affinity mask, so it is given a CPU number of its own to
  // move to another core. With fewer than two CPUs allowed, -1 turns pinning off on both sides.
  PinnedThread pinned(pin ? cpus[0] : -1);
  EchoPeer peer(self, workers, pin ? cpus[1] : -1);
  unsigned udp_port = 0, loop_port = 0, quic_port = 0;
  // Room for the 64 hex digits of a 32-byte id and the terminator, in step with %64s below.
  std::array<char, 65> id_hex{};
  const std::string hello = peer.line();
  if (std::sscanf(hello.c_str(), "%u %u %u %64s", &udp_port, &loop_port, &quic_port, id_hex.data()) != 4) {
    std::fprintf(stderr, "round trips: the echo process did not start\n");
    return false;
  }
  auto id = codec::hex_decode(id_hex.data());
  if (!id || id->size() != 32) return false;

  BenchRuntime runtime(workers);
  auto& io = runtime.io();
  bool ok = false;
  {
    EndpointOptions co;
    co.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
    auto client = Endpoint::bind(io.get_executor(), co);
    EndpointAddr target;
    std::copy(id->begin(), id->end(), target.id.begin());
    target.direct_addrs.insert({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(quic_port)});
    // The workers run the coroutine while get() blocks this thread, which keeps the captured
    // client and target valid until it is done.
    auto opened = client ? asio::co_spawn(io, [&]() -> asio::awaitable<Result<std::pair<Connection, BiStream>>> {
      auto c = co_await client->connect(target, "bench/1");
      if (!c) co_return fail(c.error());
      auto bi = co_await c->open_bi();
      if (!bi) co_return fail(bi.error());
      // A QUIC peer learns of a stream only when something arrives on it, so this byte goes ahead
      // of the timed frames.
      std::array<std::uint8_t, 1> kind{'e'};
      if (!co_await bi->send.write_all(kind)) co_return fail("write");
      co_return std::pair{*c, std::move(*bi)};
    }, asio::use_future).get() : Result<std::pair<Connection, BiStream>>(fail("bind failed"));
    if (!opened) {
      std::fprintf(stderr, "round trips: %s\n", opened.error().full().c_str());
    } else {
      auto& bi = opened->second;
      const std::string placement = pin ? "the dialler on CPU " + std::to_string(cpus[0]) + ", the echo on CPU " +
                                              std::to_string(cpus[1])
                                        : "both on the one CPU allowed";
      std::printf("Round trip of a 100-byte frame between two processes on loopback, %d worker thread%s "
                  "each (rounds of alternating blocks), %s:\n", workers, workers == 1 ? "" : "s", placement.c_str());
      // Each kind's usage, both sides: context switches and CPU lie on the round trip's path.
      struct Kind {
        std::vector<double> trips;
        // Unlike trips, which is emptied for each round, the usage adds up over all rounds.
        Usage near, far;
      };
      Kind raw, loop, quic;
      auto far_usage = [&] {
        Usage u;
        (void)std::sscanf(peer.ask("usage").c_str(), "%lf %lf", &u.switches, &u.cpu_us);
        return u;
      };
      // One "usage" exchange over the pipes falls inside each side's window, spread over the 550
      // round trips of a block.
      auto measure = [&](Kind& kind, auto&& block) {
        const Usage near0 = Usage::now(), far0 = far_usage();
        block(kind.trips);
        kind.near += Usage::now() - near0;
        kind.far += far_usage() - far0;
      };
      std::vector<double> ratios, over_loop;
      for (int round = 1; round <= kRounds; ++round) {
        raw.trips.clear();
        loop.trips.clear();
        quic.trips.clear();
        for (int block = 0; block < kBlocks; ++block) {
          measure(raw, [&](std::vector<double>& out) {
            udp_round_trips(static_cast<std::uint16_t>(udp_port), UdpWait::blocking, kWarmUp, kBlock, out);
          });
          measure(loop, [&](std::vector<double>& out) {
            udp_round_trips(static_cast<std::uint16_t>(loop_port), UdpWait::event_loop, kWarmUp, kBlock, out);
          });
          measure(quic, [&](std::vector<double>& out) {
            // Waiting for the coroutine keeps its whole cost inside measure's window, and keeps
            // the next UDP block from overlapping it.
            asio::co_spawn(io, quic_round_trips(bi, kBlock, out), asio::use_future).get();
          });
        }
        // Each median is over 5000 samples, 10 blocks of 500, unless a block was cut short.
        const double raw_p50 = p50(raw.trips), loop_p50 = p50(loop.trips), quic_p50 = p50(quic.trips);
        // A QUIC median of 30 us over a UDP median of 20 us gives 1.50x; 0 stands for a round in
        // which UDP gave no samples.
        ratios.push_back(raw_p50 > 0 ? quic_p50 / raw_p50 : 0);
        over_loop.push_back(loop_p50 > 0 ? quic_p50 / loop_p50 : 0);
        std::printf("  round %d: raw UDP p50 %.1f us, QUIC stream p50 %.1f us: %.2fx; UDP waited on as an event "
                    "loop does %.1f us\n", round, raw_p50, quic_p50, ratios.back(), loop_p50);
      }
      std::printf("  median ratio %.2fx (target at most 1.5x); over UDP waited on as an event loop does: %.2fx\n",
                  p50(ratios), p50(over_loop));
      // The warm-ups count here, since the usage windows include them: 3 * 10 * 550 = 16500 round
      // trips of each kind.
      const double trips = kRounds * kBlocks * (kWarmUp + kBlock);
      auto print_usage = [&](const char* what, const Kind& k) {
        std::printf("  per round trip, %-22s: dialler %.2f context switches, %.1f us CPU; echo %.2f, %.1f us\n",
                    what, k.near.switches / trips, k.near.cpu_us / trips, k.far.switches / trips, k.far.cpu_us / trips);
      };
      print_usage("UDP", raw);
      print_usage("UDP, event loop's wait", loop);
      print_usage("QUIC", quic);
    }
    if (opened && traced) {
      auto& bi = opened->second;
      // Tracing is a pass of its own after the rounds, so its cost does not enter their figures.
      // The peer starts recording first, so its part of the first traced trip is not lost.
      peer.ask("trace");
      trace::start(1 << 20);
      std::vector<double> traced;
      asio::co_spawn(io, quic_round_trips(bi, 2000, traced), asio::use_future).get();
      const double traced_p50 = p50(std::move(traced));
      std::vector<Tagged> events;
      for (const auto& e : trace::stop()) events.push_back({false, e});
      // The leading "0" turns an empty reply into zero events, where stoul would throw; "4100"
      // still reads as 4100.
      const std::size_t far = std::stoul("0" + peer.ask("dump"));
      for (std::size_t i = 0; i < far; ++i) {
        int step = 0;
        long long ns = 0;
        // A line is consumed for each announced event even if it does not parse, so the pipe stays
        // in step. The step travels as a number, so both processes must share one numbering of
        // trace::Step.
        if (std::sscanf(peer.line().c_str(), "%d %lld", &step, &ns) == 2) {
          events.push_back({true, {static_cast<trace::Step>(step), ns}});
        }
      }
      print_trace(std::move(events), traced_p50);
    }
    if (opened) {
      // Success means that the connection and stream were opened; a run of round trips that
      // stopped early does not change it.
      ok = true;
      opened->first.close(0, "");
    }
    if (client) {
      // The endpoint handle is passed by value, so the coroutine holds its own copy. The wait lets
      // the close finish while the runtime's workers are still there to run it.
      auto closed = asio::co_spawn(io, [](Endpoint e) -> asio::awaitable<void> { co_await e.close(); }(*client),
                                   asio::use_future);
      closed.wait();
    }
  }
  return ok;
}

}  // namespace talvex::p2p::bench

// Loopback figures for the peer-to-peer layer: the round trip of a 100-byte frame between two
// processes beside raw UDP's, with a per-step trace, on two workers a side and on one; in one
// process, each side on its own runtime, round trip, bulk throughput of one stream, and the time
// from connect() to a usable stream, on the direct path and through a talvex-relay process (with
// its default limits, and with them lifted); with Debian's ngtcp2 example server and client
// measured beside ours when they are installed. `p2p_bench round-trips <workers>` measures the
// two-process round trip alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "../tests/missed_wait.hpp"
#include "../tests/relay_paths.hpp"
#include "../tests/self_signed.hpp"
#include "bench_runtime.hpp"
#include "echo_server.hpp"
#include "relay_process.hpp"
#include "round_trip_compare.hpp"
#include "talvex/p2p/endpoint.hpp"

extern char** environ;

namespace {

using namespace talvex;
using namespace talvex::p2p;
using talvex::p2p::bench::BenchRuntime;
using talvex::p2p::bench::serve;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const auto kLoop = asio::ip::make_address("127.0.0.1");

EndpointAddr addr_of(const Endpoint& e) {
  EndpointAddr a;
  a.id = e.id();
  for (const auto& b : e.bound_addrs()) a.direct_addrs.insert(b);
  return a;
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double rtt_p50 = 0, rtt_p99 = 0, mbps = 0, connect_p50 = 0, connect_p99 = 0;
};

awaitable<Result<Figures>> measure(Endpoint client, EndpointAddr target, std::size_t bulk) {
  Figures f;
  // Connect to usable stream: connect, open a stream, one byte there and back.
  std::vector<double> connects;
  for (int i = 0; i < 30; ++i) {
    auto t0 = Clock::now();
    auto c = co_await client.connect(target, "bench/1");
    if (!c) co_return fail(c.error());
    auto bi = co_await c->open_bi();
    if (!bi) co_return fail(bi.error());
    std::array<std::uint8_t, 100> frame{};
    frame[0] = 'e';
    (void)co_await bi->send.write_all(std::span(frame).first(1));
    (void)co_await bi->send.write_all(frame);
    if (!co_await bi->recv.read_exact(frame)) co_return fail("no echo");
    connects.push_back(us(Clock::now() - t0));
    c->close(0, "");
  }
  std::sort(connects.begin(), connects.end());
  f.connect_p50 = connects[connects.size() / 2];
  f.connect_p99 = connects.back();

  auto c = co_await client.connect(target, "bench/1");
  if (!c) co_return fail(c.error());
  // Round trips of 100-byte frames.
  {
    auto bi = co_await c->open_bi();
    if (!bi) co_return fail(bi.error());
    std::array<std::uint8_t, 100> frame{};
    frame[0] = 'e';
    (void)co_await bi->send.write_all(std::span(frame).first(1));
    std::vector<double> rtts;
    for (int i = 0; i < 5000; ++i) {
      auto t0 = Clock::now();
      if (!co_await bi->send.write_all(frame)) co_return fail("write");
      if (!co_await bi->recv.read_exact(frame)) co_return fail("read");
      if (i >= 500) rtts.push_back(us(Clock::now() - t0));
    }
    std::sort(rtts.begin(), rtts.end());
    f.rtt_p50 = rtts[rtts.size() / 2];
    f.rtt_p99 = rtts[rtts.size() * 99 / 100];
  }
  // One stream, bulk.
  {
    auto bi = co_await c->open_bi();
    if (!bi) co_return fail(bi.error());
    std::vector<std::uint8_t> chunk(1 << 20, 0x5a);
    chunk[0] = 's';
    auto t0 = Clock::now();
    for (std::size_t sent = 0; sent < bulk; sent += chunk.size()) {
      if (!co_await bi->send.write_all(chunk)) co_return fail("bulk write");
      chunk[0] = 0;
    }
    (void)co_await bi->send.finish();
    std::array<std::uint8_t, 1> done{};
    if (!co_await bi->recv.read_exact(done)) co_return fail("bulk end");
    f.mbps = static_cast<double>(bulk) / 1e6 / std::chrono::duration<double>(Clock::now() - t0).count();
  }
  c->close(0, "");
  co_return f;
}

// Runs a program to its end; the seconds it took, or none.
std::optional<double> run_timed(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto t0 = Clock::now();
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) return std::nullopt;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Debian's example pair moving one file of `bulk` bytes over HTTP/3 (one stream).
std::optional<double> example_pair_mbps(std::size_t bulk, const std::string& cc) {
  const char* server_bin = "/usr/sbin/gtlsserver";
  const char* client_bin = "/usr/bin/gtlsclient";
  if (access(server_bin, X_OK) != 0 || access(client_bin, X_OK) != 0) return std::nullopt;
  std::string tmpl = (fs::temp_directory_path() / "talvex-bench-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  {
    std::ofstream big(dir / "big", std::ios::binary);
    std::vector<char> chunk(1 << 20, 'x');
    for (std::size_t n = 0; n < bulk; n += chunk.size()) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  std::optional<double> out;
  fs::path key = dir / "key.pem", cert = dir / "cert.pem";
  if (talvex::p2p::testing::write_self_signed(key, cert)) {
    asio::io_context io;
    std::uint16_t port;
    {
      asio::ip::udp::socket s(io, {kLoop, 0});
      port = s.local_endpoint().port();
    }
    std::vector<std::string> sargv = {server_bin, "-q", "--cc=" + cc, "-d", dir.string(), "127.0.0.1",
                                      std::to_string(port), key.string(), cert.string()};
    std::vector<char*> args;
    for (auto& a : sargv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t spid = -1;
    if (posix_spawn(&spid, server_bin, &fa, nullptr, args.data(), environ) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto p = std::to_string(port);
      auto secs = run_timed({client_bin, "-q", "--exit-on-all-streams-close", "--cc=" + cc, "127.0.0.1", p,
                             "https://127.0.0.1:" + p + "/big"});
      if (secs) out = static_cast<double>(bulk) / 1e6 / *secs;
      kill(spid, SIGTERM);
      waitpid(spid, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
  }
  fs::remove_all(dir);
  return out;
}

// Binds a server and a client (on `relay_url` when given), each on its own runtime as two programs
// would be, measures, closes both.
Result<Figures> run_pair(std::size_t bulk, std::optional<std::string> relay_url) {
  BenchRuntime server_side(2), client_side(2);
  auto& io = client_side.io();
  EndpointOptions so, co;
  so.alpns = {"bench/1"};
  so.bind_addrs = co.bind_addrs = {{kLoop, 0}};
  so.relay_url = co.relay_url = relay_url;
  if (const char* w = getenv("BENCH_WINDOW_MIB")) {
    std::uint64_t mib = std::stoul(w);
    for (auto* o : {&so, &co}) {
      o->transport.stream_receive_window = mib << 20;
      o->transport.receive_window = 4 * (mib << 20);
      o->transport.stream_send_buffer = mib << 20;
    }
  }
  auto server = Endpoint::bind(server_side.io().get_executor(), so);
  auto client = Endpoint::bind(io.get_executor(), co);
  if (!server || !client) return fail("bind failed");
  EndpointAddr target = addr_of(*server);
  if (relay_url) {
    for (auto* e : {&*server, &*client}) {
      auto up = asio::co_spawn(io, p2p::testing::relay_listed(*e), asio::use_future);
      if (up.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !up.get()) {
        return fail("no connection to the relay");
      }
    }
    // By id and relay alone, so that the connection stays on the relay.
    target = server->addr();
    target.direct_addrs.clear();
  }
  asio::co_spawn(server_side.io(), serve(*server), asio::detached);
  auto f = asio::co_spawn(io, measure(*client, target, bulk), asio::use_future).get();
  auto closed = asio::co_spawn(io, [](Endpoint a, Endpoint b) -> awaitable<void> {
    co_await a.close();
    co_await b.close();
  }(*server, *client), asio::use_future);
  closed.wait();
  return f;
}

// A reader's wait for a reply that does not come holds its worker: another connection's round
// trips beside it, against the same round trips with the first peer idle.
void print_missed_wait() {
  using talvex::p2p::testing::MissedWaitFigures;
  const auto f = talvex::p2p::testing::missed_wait([](const std::function<void()>& beside) { beside(); });
  if (f.alone.size() != MissedWaitFigures::kTrips || f.beside_bursts.size() != MissedWaitFigures::kTrips) {
    std::printf("a missed reply wait beside another connection: not measured (round trips failed)\n");
    return;
  }
  const auto alone = MissedWaitFigures::p90(f.alone), beside = MissedWaitFigures::p90(f.beside_bursts);
  std::printf("a server on one worker whose reader waits in vain for replies on one connection; another's\n"
              "%zu round trips beside it: p90 %lld us, beside the same with the first idle %lld us\n"
              "  (target: at most 1000 us more, %s)\n",
              MissedWaitFigures::kTrips, static_cast<long long>(beside), static_cast<long long>(alone),
              beside < alone + 1000 ? "meets the target" : "MISSES the target");
}

void print(const char* title, const Figures& f, std::size_t bulk) {
  std::printf("%s\n", title);
  std::printf("  100-byte round trip on an open stream: p50 %.1f us, p99 %.1f us\n", f.rtt_p50, f.rtt_p99);
  std::printf("  connect to usable stream:              p50 %.2f ms, max %.2f ms\n", f.connect_p50 / 1000,
              f.connect_p99 / 1000);
  std::printf("  one-stream throughput (%zu MiB):      %.0f MB/s\n", bulk >> 20, f.mbps);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string_view(argv[1]) == "echo-peer") {
    return talvex::p2p::bench::run_echo_peer(std::stoi(argv[2]), std::stoi(argv[3]));
  }
  if (argc > 2 && std::string_view(argv[1]) == "round-trips") {
    spdlog::set_level(spdlog::level::err);
    return talvex::p2p::bench::compare_round_trips("/proc/self/exe", std::stoi(argv[2]), true) ? 0 : 1;
  }
  spdlog::set_level(spdlog::level::err);
  // As the program runs the endpoint (the runtime's two workers and its concurrency hint), then
  // with one worker a side: what the second worker costs or gains.
  talvex::p2p::bench::compare_round_trips("/proc/self/exe", 2, true);
  std::printf("\n");
  talvex::p2p::bench::compare_round_trips("/proc/self/exe", 1, false);
  std::printf("\n");
  print_missed_wait();
  std::printf("\n");
  std::size_t bulk = (argc > 1 ? std::stoul(argv[1]) : 256) << 20;
  // The relay's default rate (4 MiB/s per client) would make a large transfer take minutes.
  std::size_t relayed_bulk = std::min<std::size_t>(bulk, 8 << 20);
  auto direct = run_pair(bulk, std::nullopt);
  std::optional<Result<Figures>> relayed, unlimited;
  try {
    relay::testing::RelayProcess relay;
    relayed = run_pair(relayed_bulk, relay.url());
    relay::testing::RelayProcess open_relay(
        {"--rate", "10000000000", "--burst", "1000000000", "--queue", "65536"});
    unlimited = run_pair(bulk, open_relay.url());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay: %s\n", e.what());
  }
  if (!direct) {
    std::fprintf(stderr, "bench failed: %s\n", direct.error().full().c_str());
    return 1;
  }
  print("talvex p2p on loopback (each side on its own runtime of 2 worker threads), direct path", *direct, bulk);
  if (relayed && *relayed) {
    print("the same through a talvex-relay process on loopback (plain TCP, default limits)", **relayed,
          relayed_bulk);
  } else {
    std::printf("through a talvex-relay process: not measured%s\n",
                relayed ? (": " + relayed->error().full()).c_str() : "");
  }
  if (unlimited && *unlimited) {
    print("through a talvex-relay process with its rate and queue limits lifted", **unlimited, bulk);
  } else if (unlimited) {
    std::printf("through a relay with limits lifted: not measured: %s\n", unlimited->error().full().c_str());
  }
  for (const char* cc : {"cubic", "bbr2"}) {
    if (getenv("BENCH_NO_PEER")) break;
    auto peer = example_pair_mbps(bulk, cc);
    if (peer) {
      std::printf("  Debian gtlsserver -> gtlsclient, %-5s: %.0f MB/s (one HTTP/3 stream, process start included)\n", cc,
                  *peer);
    } else {
      std::printf("  Debian gtlsserver/gtlsclient (%s): not measured\n", cc);
    }
  }
  return 0;
}

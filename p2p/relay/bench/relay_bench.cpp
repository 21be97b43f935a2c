// Relayed round trip and throughput through a real talvex-relay process on loopback, plain TCP
// and TLS. Prints numbers; fails on nothing but a broken setup.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include "relay_process.hpp"
#include "test_certs.hpp"
#include "test_client.hpp"

using namespace talvex::relay;
using namespace talvex::relay::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Two relay clients on one io_context run by two threads. The callbacks run on those threads and
// count into the atomics, which the measuring thread polls. The callbacks hold `this`, so a Pair
// has to stay where it was built.
struct Pair {
  asio::io_context io{2};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Optional because they are built in the constructor's body, once their callbacks exist.
  // Declared after io, so they are destroyed before it.
  std::optional<RelayClient> a, b;
  std::atomic<int> a_connected{0}, b_connected{0};
  std::atomic<std::uint64_t> a_got{0}, b_got{0}, b_bytes{0};
  std::atomic<Clock::rep> b_last{0};  // time of b's latest datagram
  bool echo = true;
  std::vector<std::thread> threads;

  Pair(const std::string& url, const std::string& ca) {
    auto opts = fast_options();
    opts.trust_file_for_tests = ca;
    opts.send_queue = 4096;
    auto ida = Identity::generate(), idb = Identity::generate();
    auto oa = opts, ob = opts;
    // Goes back to 0 on any state other than connected, so it tells the present state, not whether
    // a login ever happened.
    oa.on_state = [this](RelayState s) { a_connected = s == RelayState::connected; };
    ob.on_state = [this](RelayState s) { b_connected = s == RelayState::connected; };
    oa.on_datagram = [this](const EndpointId&, std::span<const std::uint8_t>) { ++a_got; };
    ob.on_datagram = [this](const EndpointId& src, std::span<const std::uint8_t> d) {
      ++b_got;
      b_bytes += d.size();
      b_last = Clock::now().time_since_epoch().count();
      if (echo) b->send(src, d);
    };
    a.emplace(std::move(*RelayClient::create(io.get_executor(), url, ida.seed(), oa)));
    b.emplace(std::move(*RelayClient::create(io.get_executor(), url, idb.seed(), ob)));
    // Started only after both clients are in place: b's callback dereferences b, and no handler of
    // io runs before this.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    // Gives up after 5 s without an error; the caller has to look at the two flags.
    auto until = Clock::now() + std::chrono::seconds(5);
    while (!(a_connected && b_connected) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Pair() {
    a->close();
    b->close();
    work.reset();
    // Makes run() return without waiting for handlers still pending. The joins must follow before
    // the members go, as the callbacks use them and a joinable std::thread ends the program when
    // destroyed.
    io.stop();
    for (auto& t : threads) t.join();
  }
};

void run(const char* label, const std::string& url, const std::string& ca) {
  Pair p(url, ca);
  if (!(p.a_connected && p.b_connected)) {
    std::printf("%s: clients did not connect\n", label);
    return;
  }
  // Round trips, one 100-byte datagram at a time.
  std::vector<std::uint8_t> small(100, 0x42);
  std::vector<double> rtt;
  for (int i = 0; i < 2000; ++i) {
    auto before = p.a_got.load();
    auto t0 = Clock::now();
    p.a->send(p.b->id(), small);
    // Spins rather than sleeps, so that no wake-up delay of this thread is added to the time. A
    // datagram without an answer costs 1 s and leaves no sample.
    while (p.a_got.load() == before && Clock::now() - t0 < std::chrono::seconds(1)) {
    }
    if (p.a_got.load() != before) rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(rtt.begin(), rtt.end());
  // With all 2000 answered, the indexes below are 1000 and 1980; with none there is no element to
  // read.
  if (!rtt.empty())
    std::printf("%s: relayed round trip (100 B): p50 %.0f us, p99 %.0f us (%zu of 2000 answered)\n", label,
                rtt[rtt.size() / 2], rtt[rtt.size() * 99 / 100], rtt.size());

  // One-way throughput with 1200-byte datagrams (the QUIC packet size).
  p.echo = false;
  std::vector<std::uint8_t> packet(1200, 0x17);
  const std::uint64_t count = 100000;
  auto start_bytes = p.b_bytes.load();
  auto t0 = Clock::now();
  std::uint64_t sent = 0;
  while (sent < count && Clock::now() - t0 < std::chrono::seconds(20)) {
    // Only datagrams the client took count as sent; a refused one is tried again until the 20 s
    // are over.
    if (p.a->send(p.b->id(), packet)) ++sent;
    else std::this_thread::yield();
  }
  // Wait until nothing more arrives (the relay drops what overflows b's queue).
  auto want = start_bytes + sent * packet.size();
  // Ends when everything has come, or when 200 ms pass without a new byte.
  for (auto seen = p.b_bytes.load(); p.b_bytes.load() < want;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (p.b_bytes.load() == seen) break;
    seen = p.b_bytes.load();
  }
  // Measured to b's latest datagram, not to now, so the polling above does not lower the rate.
  double secs = std::chrono::duration<double>(Clock::time_point(Clock::duration(p.b_last.load())) - t0).count();
  // b_bytes already holds the round trips' bytes, up to 2000 x 100 = 200000, hence the difference.
  auto got = p.b_bytes.load() - start_bytes;
  std::printf("%s: relayed throughput (1200 B datagrams, no congestion control): %.1f MB/s, %llu of %llu arrived\n", label,
              static_cast<double>(got) / secs / 1e6, static_cast<unsigned long long>(got / packet.size()),
              static_cast<unsigned long long>(sent));
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const std::vector<std::string> limits = {"--rate", "10000000000", "--burst", "1000000000", "--queue", "65536",
                                           "--log-level", "warn"};
  {
    RelayProcess relay(limits);
    run("plain", relay.url(), "");
  }
  {
    // Declared before the relay, so the directory with the certificate files outlives it.
    TempDir dir;
    auto certs = make_test_certs(dir, "bench", "localhost");
    auto args = limits;
    args.insert(args.end(), {"--cert", certs.cert_file, "--key", certs.key_file});
    RelayProcess relay(args);
    run("tls", relay.url("https", "localhost"), certs.ca_file);
  }
}

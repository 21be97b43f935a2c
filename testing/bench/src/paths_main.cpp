// talvex-paths: the program's controller in two processes (talvex-bench peer --bind-all: root
// window, store, outbox, endpoint bound as the program binds it) on hosts of their own in network
// namespaces, with a talvex-relay and the directory peer on a third host. The two reach each other
// over a direct link as well. A steady chat from A to B runs while the direct link goes down (the
// chat falls back to the relay) and comes back, and then while the relay host goes away (the chat
// moves to the direct path). The link counters show which path carried each phase; at the end
// every message is at B once and in order, none waited more than 3 s, and A's outbox is empty.
//
//   talvex-paths [--keep]     exit 77: network namespaces are not available here
#include <sodium.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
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
#include "talvex/testing/netns.hpp"

namespace fs = std::filesystem;
using namespace talvex;
using namespace talvex::bench;
using talvex::testing::in_netns;
using talvex::testing::link_counts;
using talvex::testing::Namespaces;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr milliseconds kPeriod{50};
constexpr std::int64_t kLongestWaitNs = 3'000'000'000;

template <class T>
T must(Result<T> r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": " + r.error().full());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

struct Side {
  std::string name;
  int netns = -1;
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
  void start(const std::string& passphrase) {
    process = in_netns(netns, [&] {
      return std::make_unique<ChildProcess>(
          std::vector<std::string>{TALVEX_BENCH_BIN, "peer", "--peer", records::endpoint_id_hex(other), "--bind-all"},
          env, log);
    });
    expect("frame", seconds(60));
    process->write_line("unlock " + passphrase);
    expect("unlocked", seconds(60));
    process->write_line("open");
    expect("opened", seconds(10));
  }
};

// A sends one message each period; B's rows are gathered as they come.
class Chat {
 public:
  Chat(Side& a, Side& b) : a_(a), b_(b) {}

  // Chats for `d`; the messages sent meanwhile.
  long run_for(milliseconds d) {
    const long first = next_;
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
      const auto tick = Clock::now();
      a_.process->write_line("send " + std::to_string(next_));
      std::istringstream sent(a_.expect("sent", seconds(10)));
      std::string word;
      long seq = 0;
      std::int64_t t = 0;
      sent >> word >> seq >> t;
      sent_at_[seq] = t;
      ++next_;
      gather_rows(std::max(milliseconds(1), kPeriod - std::chrono::duration_cast<milliseconds>(Clock::now() - tick)));
    }
    return next_ - first;
  }
  // Gathers B's rows until every message sent has come or `limit` is over.
  void settle(milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (rows_.size() < sent_at_.size() && Clock::now() < until) gather_rows(milliseconds(100));
  }
  long sent() const { return next_; }
  const std::vector<std::pair<long, std::int64_t>>& rows() const { return rows_; }
  std::int64_t longest_wait() const {
    std::int64_t worst = 0;
    for (const auto& [seq, t] : rows_) {
      auto it = sent_at_.find(seq);
      if (it != sent_at_.end()) worst = std::max(worst, t - it->second);
    }
    return worst;
  }

 private:
  void gather_rows(milliseconds within) {
    const auto until = Clock::now() + within;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      auto line = b_.process->read_line(std::max(milliseconds(0), left));
      if (!line) return;
      std::istringstream in(*line);
      std::string word;
      long seq = 0;
      std::int64_t t = 0;
      if (in >> word >> seq >> t && word == "row") rows_.emplace_back(seq, t);
    }
  }

  Side& a_;
  Side& b_;
  long next_ = 0;
  std::map<long, std::int64_t> sent_at_;
  std::vector<std::pair<long, std::int64_t>> rows_;
};

// Packets a link carried while fn ran.
template <class F>
std::uint64_t packets_during(int netns, const std::string& dev, F fn) {
  const auto before = must(link_counts(netns, dev), "counters of " + dev);
  fn();
  const auto after = must(link_counts(netns, dev), "counters of " + dev);
  return (after.tx_packets - before.tx_packets) + (after.rx_packets - before.rx_packets);
}

int run(bool keep) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  ::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A child that died shows as a failed write, not as this process's end.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto why = Namespaces::unavailable()) {
    std::printf("talvex-paths: skipped: network namespaces not available: %s\n", why->c_str());
    return 77;
  }
  Namespaces ns;
  must(ns.create(true), "set up the network namespaces");
  TempTree tree("talvex-paths", keep);
  auto relay = in_netns(ns.r(), [] {
    return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
  });
  const std::string url = "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay->port());
  std::array<std::uint8_t, 32> directory_key{};
  randombytes_buf(directory_key.data(), directory_key.size());
  auto directory = in_netns(ns.r(), [&] {
    return std::make_unique<talvex::testing::PeerProcess>(
        TALVEX_ZERO_PEER_BIN, std::vector<std::string>{"--key", codec::hex_encode(directory_key), "--relay", url});
  });
  const std::string directory_id = records::endpoint_id_hex(directory->id());

  const std::string passphrase = random_passphrase();
  Side a{"A", ns.a(), make_account(tree.path() / "a", passphrase, "Ann")};
  Side b{"B", ns.b(), make_account(tree.path() / "b", passphrase, "Bob")};
  befriend(a.account, b.account, "Bob");
  befriend(b.account, a.account, "Ann");
  for (Side* s : {&a, &b}) {
    s->other = (s == &a ? b : a).account.id;
    s->env = peer_env(s->account, url, directory_id);
    s->log = tree.path() / ("peer-" + s->name + ".log");
  }
  a.start(passphrase);
  b.start(passphrase);
  a.expect("ready", seconds(60));
  progress("A and B up, B's hello at A");

  Chat chat(a, b);
  // The friends' addresses arrive after the hello: the chat takes the direct link once they have.
  std::uint64_t direct = 0;
  for (int i = 0; i < 20 && direct < 20; ++i) {
    direct = packets_during(ns.a(), "tvab", [&] { chat.run_for(milliseconds(1000)); });
  }
  if (direct < 20) throw std::runtime_error("the chat never took the direct link");
  progress("the chat runs on the direct link");

  long without_direct = 0;
  must(ns.set_direct_link(false), "direct link down");
  const auto relayed = packets_during(ns.a(), "tvar", [&] { without_direct = chat.run_for(milliseconds(6000)); });
  must(ns.set_direct_link(true), "direct link up");
  progress("direct link down for 6 s: " + std::to_string(without_direct) + " messages, " + std::to_string(relayed) +
           " packets on A's link to the relay host");
  chat.run_for(milliseconds(3000));

  must(ns.set_relay_host(false), "relay host down");
  long without_relay = 0;
  const auto direct_then = packets_during(ns.a(), "tvab", [&] { without_relay = chat.run_for(milliseconds(6000)); });
  must(ns.set_relay_host(true), "relay host up");
  progress("relay host gone for 6 s: " + std::to_string(without_relay) + " messages, " + std::to_string(direct_then) +
           " packets on the direct link");
  chat.run_for(milliseconds(2000));
  chat.settle(milliseconds(20000));

  // What B shows against what A sent: once each, in order; and A's outbox drained.
  std::set<long> seen;
  long duplicated = 0, out_of_order = 0, last = -1;
  for (const auto& [seq, t] : chat.rows()) {
    if (!seen.insert(seq).second) ++duplicated;
    if (seq <= last) ++out_of_order;
    last = std::max(last, seq);
  }
  const long lost = chat.sent() - static_cast<long>(seen.size());
  a.process->write_line("drain");
  const bool drained = a.process->expect("outbox-empty", seconds(30)).has_value();
  const double worst_s = static_cast<double>(chat.longest_wait()) / 1e9;
  for (Side* s : {&a, &b}) {
    s->process->write_line("quit");
    if (!s->process->wait_exit(seconds(10))) s->process->stop();
  }
  std::printf("paths: %ld messages: lost %ld, duplicated %ld, out of order %ld; longest wait %.2f s (limit 3 s);"
              " outbox %s\n",
              chat.sent(), lost, duplicated, out_of_order, worst_s, drained ? "empty" : "NOT empty");
  std::printf("paths: packets while the direct link was down: %llu on A's relay link; while the relay host was"
              " gone: %llu on the direct link\n",
              static_cast<unsigned long long>(relayed), static_cast<unsigned long long>(direct_then));
  const bool clean = lost == 0 && duplicated == 0 && out_of_order == 0 && drained &&
                     chat.longest_wait() < kLongestWaitNs &&
                     relayed >= static_cast<std::uint64_t>(without_direct) &&
                     direct_then >= static_cast<std::uint64_t>(without_relay);
  if (!clean) tree.keep();
  return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    return run(keep);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvex-paths: %s\n", e.what());
    return 1;
  }
}

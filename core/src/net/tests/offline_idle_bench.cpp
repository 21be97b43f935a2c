// What friends whose programs are stopped cost an idle endpoint task, with the program's settings:
// the context switches a second of all the process's threads and the warnings the net target
// logs, beside the same endpoint task with no friends as the anchor, one after the other in one
// run. Each friend's record lists a loopback port where a socket is bound and never read (a
// stopped program) and the relay, a real talvex-relay on loopback. Last, a friend that was
// connected and went away without closing (its program suspended where it was: its sockets stay
// open, nothing reads them), once its session has run out and the burst after it is over.
//
//   net_offline_idle_bench [seconds per phase, 120] [friends, 2]
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "endpoint_fixture.hpp"
#include "relay_process.hpp"

namespace talvex::net {
namespace {

using namespace test;

// Voluntary and involuntary context switches of every thread of this process so far.
std::uint64_t context_switches() {
  std::uint64_t total = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return 0;
  while (auto* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  ::closedir(dir);
  return total;
}

// A bound UDP socket nobody reads.
std::pair<int, std::uint16_t> silent_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return {fd, ntohs(sa.sin_port)};
}

struct Phase {
  double wakeups_per_s;
  double warnings_per_h;
};

Phase idle_with(std::size_t friends, std::chrono::seconds span, const std::string& url) {
  NetLogCapture logs;
  Runtime rt;
  EndpointTaskSettings settings;
  settings.endpoint.transport = transport_settings();
  settings.endpoint.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  settings.endpoint.relay_url = url;
  std::vector<EndpointId> ids;
  std::vector<int> fds;
  std::vector<p2p::EndpointAddr> records;
  for (std::size_t i = 0; i < friends; ++i) {
    auto [fd, port] = silent_port();
    fds.push_back(fd);
    p2p::EndpointAddr r;
    r.id = public_of(random_key());
    r.direct_addrs.insert({asio::ip::make_address("127.0.0.1"), port});
    r.relay_urls.insert(url);
    ids.push_back(r.id);
    records.push_back(r);
  }
  Node a(rt, random_key(), ids, settings);
  for (auto& r : records) a.send(cmd::SetPeerAddr{r.id, r});
  // The relay's login is over, and so is the backoff's climb to its minute (2 + 4 + ... + 32 s).
  std::this_thread::sleep_for(friends ? 90s : 15s);
  const auto warned = logs.count("[warning]");
  const auto before = context_switches();
  std::this_thread::sleep_for(span);
  const auto switches = context_switches() - before;
  const auto lines = logs.count("[warning]") - warned;
  for (int fd : fds) ::close(fd);
  const double seconds = static_cast<double>(span.count());
  return {static_cast<double>(switches) / seconds, static_cast<double>(lines) * 3600.0 / seconds};
}

// Holds every worker of a runtime until it goes, as a suspended program's threads are held.
class Suspended {
 public:
  explicit Suspended(Runtime& rt, int workers = 2) {
    for (int i = 0; i < workers; ++i) {
      asio::post(rt.io(), [held = released_, this] {
        ++holding_;
        held.wait();
      });
    }
    while (holding_ < workers) std::this_thread::sleep_for(1ms);
  }
  ~Suspended() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<int> holding_{0};
};

Phase away_without_closing(std::chrono::seconds span, const std::string& url) {
  NetLogCapture logs;
  Runtime rt_a, rt_b;
  EndpointTaskSettings settings;
  settings.endpoint.transport = transport_settings();
  settings.endpoint.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  settings.endpoint.relay_url = url;
  const auto ka = random_key(), kb = random_key();
  Node b(rt_b, kb, {public_of(ka)}, settings);
  Node a(rt_a, ka, {public_of(kb)}, settings);
  auto record = b.addr();
  record.relay_urls.insert(url);
  a.send(cmd::SetPeerAddr{b.id(), record});
  if (!a.events.wait_for(hello_from(b.id()), 20s)) std::printf("b never said hello\n");
  Phase phase;
  {
    Suspended suspended(rt_b);
    // The idle timeout (45 s), the burst after it (30 s) and the redials' climb to their minute.
    std::this_thread::sleep_for(150s);
    const auto warned = logs.count("[warning]");
    const auto before = context_switches();
    std::this_thread::sleep_for(span);
    const auto switches = context_switches() - before;
    const double seconds = static_cast<double>(span.count());
    phase = {static_cast<double>(switches) / seconds,
             static_cast<double>(logs.count("[warning]") - warned) * 3600.0 / seconds};
  }
  return phase;
}

}  // namespace
}  // namespace talvex::net

int main(int argc, char** argv) {
  using namespace talvex::net;
  const std::chrono::seconds span(argc > 1 ? std::atoi(argv[1]) : 120);
  const std::size_t friends = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 2;
  talvex::relay::testing::RelayProcess relay;
  setenv("TALVEX_RELAY", relay.url().c_str(), 1);
  const auto anchor = idle_with(0, span, relay.url());
  const auto offline = idle_with(friends, span, relay.url());
  const auto away = away_without_closing(span, relay.url());
  std::printf("no friends (anchor): %.2f wake-ups/s, %.0f warnings/h\n", anchor.wakeups_per_s, anchor.warnings_per_h);
  std::printf("%zu stopped friends:   %.2f wake-ups/s, %.0f warnings/h (%.2f wake-ups/s more than the anchor)\n",
              friends, offline.wakeups_per_s, offline.warnings_per_h, offline.wakeups_per_s - anchor.wakeups_per_s);
  std::printf("a friend away without closing: %.2f wake-ups/s, %.0f warnings/h (%.2f wake-ups/s more than the anchor)\n",
              away.wakeups_per_s, away.warnings_per_h, away.wakeups_per_s - anchor.wakeups_per_s);
  return 0;
}

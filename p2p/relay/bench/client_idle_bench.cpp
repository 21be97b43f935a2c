// relay_client_idle_bench: what one relay client with the program's timers costs while nothing is
// sent, and how soon it finds a relay that returns. On loopback: the client's wake-ups a second
// (voluntary context switches of this process's threads) over a window, connected to a real
// talvex-relay, with the relay refusing every try (nothing listening), and with its SYNs dropped
// (a listener whose backlog is full); then, for each of a few outages of a relay process stopped
// and started again on its port, how long after its return the client is connected. Nothing
// waits on the client (as a home relay with no friend waiting). Prints numbers; fails on nothing
// but a broken setup.
//
//   relay_client_idle_bench [window s] [outage s] [outages]   defaults: 60 60 5
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "listener.hpp"
#include "relay_process.hpp"
#include "test_client.hpp"

using namespace talvex::relay;
using namespace talvex::relay::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Voluntary context switches of every thread of this process.
std::uint64_t wakeups() {
  std::uint64_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (auto* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stoull(line.substr(24));
    }
  }
  closedir(dir);
  return n;
}

RelayClientOptions program_timers() { return RelayClientOptions{}; }

// Wake-ups a second of a client of `url` over `window`, after `settle`.
double rate(const std::string& url, std::chrono::seconds window, std::chrono::seconds settle) {
  TestClient client(url, Identity::generate(), program_timers());
  std::this_thread::sleep_for(settle);
  const auto before = wakeups();
  const auto start = Clock::now();
  std::this_thread::sleep_for(window);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // This thread's own sleep is one of them.
  return static_cast<double>(wakeups() - before - 1) / secs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window(argc > 1 ? std::atoi(argv[1]) : 60);
  const std::chrono::seconds outage(argc > 2 ? std::atoi(argv[2]) : 60);
  const int outages = argc > 3 ? std::atoi(argv[3]) : 5;
  spdlog::set_level(spdlog::level::warn);

  {
    RelayProcess relay;
    std::printf("connected, idle: %.3f wake-ups/s\n", rate(relay.url(), window, std::chrono::seconds(5)));
  }
  {
    std::uint16_t port;
    {
      Listener l;
      port = l.port;
    }
    // Past the first minute: the even pace.
    std::printf("refused (nothing listening), past the first minute: %.3f wake-ups/s\n",
                rate("http://127.0.0.1:" + std::to_string(port), window, std::chrono::seconds(60)));
  }
  {
    // A backlog of none, filled: the listener drops every further SYN.
    Listener full(0);
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.port);
    if (connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
    std::printf("SYNs dropped, past the first minute: %.3f wake-ups/s\n",
                rate(full.url(), window, std::chrono::seconds(60)));
    close(filler);
  }

  auto relay = std::make_unique<RelayProcess>();
  const auto port = relay->port();
  TestClient client(relay->url(), Identity::generate(), program_timers());
  if (!client.wait_state(RelayState::connected, std::chrono::seconds(10))) return 1;
  std::printf("relay process stopped %lld s, then started again: connected after", static_cast<long long>(outage.count()));
  for (int i = 0; i < outages; ++i) {
    relay->stop();
    relay.reset();
    if (!client.wait_state(RelayState::disconnected, std::chrono::seconds(10))) return 1;
    std::this_thread::sleep_for(outage);
    relay = std::make_unique<RelayProcess>(std::vector<std::string>{}, port);
    const auto back = Clock::now();
    if (!client.wait_state(RelayState::connected, std::chrono::seconds(60))) return 1;
    std::printf(" %.2f", std::chrono::duration<double>(Clock::now() - back).count());
    std::fflush(stdout);
  }
  std::printf(" s\n");
  return 0;
}

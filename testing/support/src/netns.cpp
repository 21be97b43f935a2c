/*
 * Sets up network namespaces by running `ip` through the shell, and changes them later from
 * threads that enter them. create() adds named namespaces, links and addresses them, opens a
 * descriptor on each and then deletes the names, so the descriptors are what the other methods
 * work with. Calls such as set_relay_host() therefore need a create() that succeeded.
 */
#include "talvex/testing/netns.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "talvex/try.hpp"

namespace talvex::testing {

Result<std::string> sh_output(const std::string& cmd) {
  std::FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return fail("cannot run: " + cmd);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (pclose(p) != 0) return fail(cmd + ": " + out);
  return out;
}

Result<void> sh(const std::string& cmd) {
  TALVEX_TRY(auto out, sh_output(cmd));
  (void)out;
  return {};
}

std::optional<std::string> Namespaces::unavailable() {
  if (geteuid() != 0) return "network namespaces need root";
  if (auto listed = sh("ip netns list"); !listed) return "no `ip netns`: " + listed.error().full();
  // A thread of its own leaves its namespace with it.
  std::optional<std::string> refused;
  // unshare moves only the thread that calls it, so the trial leaves the test's own namespace as
  // it was.
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) refused = std::string("no network namespaces: ") + std::strerror(errno);
  }).join();
  return refused;
}

Result<void> Namespaces::create(bool direct_link) {
  if (auto why = unavailable()) return fail(*why);
  // The process id keeps test processes that run at the same time apart, as in tvx-4711-a.
  const std::string tag = "tvx-" + std::to_string(getpid()) + "-";
  // This order is the one a(), b() and r() index fds_ by.
  for (const char* n : {"a", "b", "r"}) {
    std::string name = tag + n;
    TALVEX_CHECK(sh("ip netns add " + name));
    // Noted as soon as it exists, so that the destructor deletes it if a later step fails.
    names_.push_back(name);
  }
  const auto &a = names_[0], &b = names_[1], &r = names_[2];
  // Each step builds on earlier ones: a link must exist before it gets an address, and a default
  // route is accepted only once its gateway is reachable over a link that is up.
  std::vector<std::string> steps = {
      "ip -n " + a + " link add name tvar type veth peer name tvra netns " + r,
      "ip -n " + b + " link add name tvbr type veth peer name tvrb netns " + r,
      "ip -n " + a + " addr add 10.77.1.2/24 dev tvar",
      "ip -n " + r + " addr add 10.77.1.1/24 dev tvra",
      "ip -n " + b + " addr add 10.77.2.2/24 dev tvbr",
      "ip -n " + r + " addr add 10.77.2.1/24 dev tvrb",
      "ip -n " + a + " link set tvar up",
      "ip -n " + r + " link set tvra up",
      "ip -n " + b + " link set tvbr up",
      "ip -n " + r + " link set tvrb up",
      // Services on r bind loopback; a and b have only their links.
      "ip -n " + r + " link set lo up",
      "ip -n " + a + " route add default via 10.77.1.1",
      "ip -n " + b + " route add default via 10.77.2.1",
  };
  if (direct_link) {
    // The /24 on this link is more specific than the default route, so traffic to 10.77.3.x goes
    // straight across and not through r.
    steps.insert(steps.end(), {"ip -n " + a + " link add name tvab type veth peer name tvba netns " + b,
                               "ip -n " + a + " addr add 10.77.3.1/24 dev tvab",
                               "ip -n " + b + " addr add 10.77.3.2/24 dev tvba", "ip -n " + a + " link set tvab up",
                               "ip -n " + b + " link set tvba up"});
  }
  for (const auto& s : steps) {
    TALVEX_CHECK(sh(s));
  }
  for (const auto& n : names_) {
    // Close-on-exec, so that programs the test starts do not inherit the descriptor and keep the
    // namespace alive.
    int fd = open(("/run/netns/" + n).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open namespace " + n);
    fds_.push_back(fd);
  }
  // Only after every descriptor is open: from here on they hold the namespaces in place of the
  // names.
  forget_names();
  // A fresh setup keeps a and b apart by way of r until a test turns forwarding on.
  return set_forwarding(false);
}

Namespaces::~Namespaces() {
  forget_names();
  for (int fd : fds_) close(fd);
}

Result<void> Namespaces::set_relay_host(bool up) {
  return in_netns(r(), [up] {
    const std::string state = up ? " up" : " down";
    auto done = sh("ip link set tvra" + state);
    // If the first link fails, its error is returned and the second is left alone.
    return done ? sh("ip link set tvrb" + state) : done;
  });
}

Result<void> Namespaces::set_direct_link(bool up) {
  // Taking down one end of a veth pair takes the carrier from the other, so tvba needs no step.
  return in_netns(a(), [up] { return sh(std::string("ip link set tvab ") + (up ? "up" : "down")); });
}

Result<void> Namespaces::set_forwarding(bool on) {
  return in_netns(r(), [on]() -> Result<void> {
    // The files under /proc/sys/net show the namespace of the thread that opens them, hence the
    // write from inside r.
    std::ofstream f("/proc/sys/net/ipv4/ip_forward");
    f << (on ? "1" : "0");
    // The stream buffers the digit, so a refusal by the kernel shows only once it is flushed by
    // closing.
    f.close();
    if (!f) return fail("cannot set forwarding");
    return {};
  });
}

void Namespaces::forget_names() {
  for (const auto& n : names_) (void)sh("ip netns del " + n);
  names_.clear();
}

Result<LinkCounts> link_counts(int fd, const std::string& dev) {
  return in_netns(fd, [&]() -> Result<LinkCounts> {
    // The calling thread's namespace, which /proc/self/net would not follow.
    std::ifstream in("/proc/thread-self/net/dev");
    for (std::string line; std::getline(in, line);) {
      const auto colon = line.find(':');
      // The heading lines have no colon.
      if (colon == std::string::npos) continue;
      // Extraction drops the blanks that pad the name.
      std::istringstream name(line.substr(0, colon));
      std::string n;
      name >> n;
      if (n != dev) continue;
      // Received: bytes, packets and six more; then sent: bytes, packets, ...
      std::istringstream fields(line.substr(colon + 1));
      std::uint64_t v[10] = {};
      for (auto& x : v) fields >> x;
      // Eight received fields come first, 0 to 7, so 1 is packets received and 9, the second of
      // the sent ones, packets sent.
      return LinkCounts{v[1], v[9]};
    }
    return fail("no link " + dev);
  });
}

}  // namespace talvex::testing

/*
 * Carries packets between two TUN devices, one in each namespace, through queues that a single
 * thread serves. create() opens both devices and an eventfd, and the constructor starts run(),
 * which stamps each packet with the time it is due and writes it to the other device then. The
 * queues belong to that thread alone; only the delay is shared, as an atomic. The destructor
 * signals the eventfd, joins the thread and then closes the descriptors.
 */
#include "talvex/testing/delayed_link.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

#include "talvex/testing/netns.hpp"
#include "talvex/try.hpp"

namespace talvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDevice = "tvdelay";

// A TUN device in the namespace at `ns`, up, with `addr` and `peer`.
Result<int> open_tun(int ns, const std::string& addr, const std::string& peer) {
  // The device belongs to the namespace of the thread that makes it, but its descriptor works from
  // any thread afterwards.
  return in_netns(ns, [&]() -> Result<int> {
    // Non-blocking, so that run() can read until nothing is left without getting stuck.
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(std::string("cannot open /dev/net/tun: ") + std::strerror(errno));
    ifreq ifr{};
    // Without the extra packet header, what is read from one device can be written to the other
    // unchanged.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, kDevice, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
      ::close(fd);
      return fail(std::string("TUNSETIFF: ") + std::strerror(errno));
    }
    auto up = sh(std::string("ip addr add ") + addr + " peer " + peer + " dev " + kDevice + " && ip link set " +
                 kDevice + " up");
    if (!up) {
      ::close(fd);
      return fail(up.error());
    }
    return fd;
  });
}

struct Held {
  Clock::time_point due;
  std::vector<char> packet;
};

}  // namespace

Result<std::unique_ptr<DelayedLink>> DelayedLink::create(int near_ns, const std::string& near_addr, int far_ns,
                                                         const std::string& far_addr,
                                                         std::chrono::milliseconds one_way) {
  TALVEX_TRY(int near_fd, open_tun(near_ns, near_addr, far_addr));
  auto far_fd = open_tun(far_ns, far_addr, near_addr);
  if (!far_fd) {
    ::close(near_fd);
    return fail(far_fd.error());
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  return std::unique_ptr<DelayedLink>(new DelayedLink(near_fd, *far_fd, stop_fd, one_way));
}

// thread_ is the last member declared, so the descriptors and the delay are set before run() uses
// them.
DelayedLink::DelayedLink(int near_fd, int far_fd, int stop_fd, std::chrono::milliseconds one_way)
    : near_fd_(near_fd), far_fd_(far_fd), stop_fd_(stop_fd), one_way_(one_way), thread_([this] { run(); }) {}

DelayedLink::~DelayedLink() {
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // Joined before the descriptors are closed, as run() still polls them until it sees the signal.
  thread_.join();
  for (int fd : {near_fd_, far_fd_, stop_fd_}) ::close(fd);
}

// Each way a queue in arrival order; a packet is written to the other side once due.
void DelayedLink::run() {
  const int from[2] = {near_fd_, far_fd_};
  std::deque<Held> held[2];
  std::vector<char> buf(65536);
  for (;;) {
    const auto now = Clock::now();
    for (int side = 0; side < 2; ++side) {
      // Only the front is looked at, so a shorter delay never lets a packet overtake. With the
      // delay cut from 1000 to 100 ms, a packet due at 1000 holds back a later one due at 150.
      while (!held[side].empty() && held[side].front().due <= now) {
        const auto& p = held[side].front().packet;
        (void)!::write(from[1 - side], p.data(), p.size());
        held[side].pop_front();
      }
    }
    // With both queues empty, poll waits without limit for a packet or the stop signal.
    int wait_ms = -1;
    for (const auto& q : held) {
      if (q.empty()) continue;
      // Rounded up: 0.4 ms left waits 1 ms, where rounding down would give 0 and spin until the
      // packet is due.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(q.front().due - now).count();
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
    }
    pollfd fds[3] = {{near_fd_, POLLIN, 0}, {far_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 3, wait_ms) < 0 && errno != EINTR) return;
    if (fds[2].revents) return;
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & POLLIN)) continue;
      for (;;) {
        const auto n = ::read(from[side], buf.data(), buf.size());
        if (n <= 0) break;
        // The delay is fixed as the packet is read, so set_delay leaves those already queued
        // alone.
        held[side].push_back({Clock::now() + one_way_.load(), std::vector<char>(buf.begin(), buf.begin() + n)});
      }
    }
  }
}

}  // namespace talvex::testing

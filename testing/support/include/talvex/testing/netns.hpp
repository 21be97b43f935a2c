#pragma once
// Hosts for network tests: network namespaces on veth links that the test sets up itself, with a
// way to run code (and start processes) inside each. Needs root and `ip`.
#include <sched.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "talvex/error.hpp"

namespace talvex::testing {

// Runs a shell command; its output on failure.
Result<void> sh(const std::string& cmd);
// The same, with what it printed.
Result<std::string> sh_output(const std::string& cmd);

// Runs fn on a thread of its own inside the namespace open at fd. What that thread creates
// (sockets, threads, child processes) stays in the namespace.
template <class F>
auto in_netns(int fd, F fn) -> decltype(fn()) {
  std::optional<decltype(fn())> out;
  std::exception_ptr error;
  std::thread t([&] {
    try {
      if (setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("setns failed");
      out.emplace(fn());
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Namespaces a and b, each joined by a veth pair to r and routed through it:
//   a 10.77.1.2 [tvar] --- [tvra] 10.77.1.1 r 10.77.2.1 [tvrb] --- [tvbr] 10.77.2.2 b
// and, with a direct link, a 10.77.3.1 [tvab] --- [tvba] 10.77.3.2 b besides.
// The names exist only while they are set up: then only the open descriptors (and what runs
// inside) keep the namespaces alive, so they go with the test process however it ends.
class Namespaces {
 public:
  static constexpr const char* kRelayHost = "10.77.1.1";

  Namespaces() = default;
  Namespaces(const Namespaces&) = delete;
  Namespaces& operator=(const Namespaces&) = delete;
  ~Namespaces();

  // Why this machine cannot host them (not root, no `ip netns`, no network namespaces), or
  // none when it can: only then may a test skip.
  static std::optional<std::string> unavailable();
  // Where they are available, an error is a failing step: a fault, not a reason to skip.
  Result<void> create(bool direct_link = false);

  int a() const { return fds_[0]; }
  int b() const { return fds_[1]; }
  int r() const { return fds_[2]; }

  // Takes the relay host off both its links, or puts it back: nothing reaches it, nothing leaves it.
  Result<void> set_relay_host(bool up);
  // The direct link between a and b.
  Result<void> set_direct_link(bool up);
  // Whether r forwards between a and b.
  Result<void> set_forwarding(bool on);

 private:
  void forget_names();
  std::vector<std::string> names_;
  std::vector<int> fds_;
};

// What a link of the namespace at fd has carried.
struct LinkCounts {
  std::uint64_t rx_packets = 0;
  std::uint64_t tx_packets = 0;
};
Result<LinkCounts> link_counts(int fd, const std::string& dev);

}  // namespace talvex::testing

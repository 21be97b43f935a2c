#pragma once
// A link between two network namespaces that holds every packet for a set time each way, for
// round trips of seconds where the kernel has no netem: a TUN device in each, and a thread of the
// test process that copies each packet across once its delay has passed.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "talvex/error.hpp"

namespace talvex::testing {

class DelayedLink {
 public:
  // The host at `near_ns` gets `near_addr`, the one at `far_ns` gets `far_addr`, each with the
  // other as its peer; a packet waits `one_way` on its way in either direction.
  static Result<std::unique_ptr<DelayedLink>> create(int near_ns, const std::string& near_addr, int far_ns,
                                                     const std::string& far_addr, std::chrono::milliseconds one_way);
  ~DelayedLink();
  DelayedLink(const DelayedLink&) = delete;
  DelayedLink& operator=(const DelayedLink&) = delete;

  // For the packets that come from now on.
  void set_delay(std::chrono::milliseconds one_way) { one_way_ = one_way; }

 private:
  DelayedLink(int near_fd, int far_fd, int stop_fd, std::chrono::milliseconds one_way);
  void run();

  int near_fd_, far_fd_, stop_fd_;
  std::atomic<std::chrono::milliseconds> one_way_;
  std::thread thread_;
};

}  // namespace talvex::testing

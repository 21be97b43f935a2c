#pragma once
// The endpoint's own address as a value that changes: watchers see the current value first, then
// each new one, and none once the endpoint has shut down.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pending.hpp"
#include "talvex/p2p/endpoint_addr.hpp"

namespace talvex::p2p::detail {

class AddrHub {
 public:
  explicit AddrHub(EndpointAddr initial) : value_(std::move(initial)) {}
  // Records a value; watchers wake only if it differs from the last.
  void publish(const EndpointAddr& addr);
  void close();
  // Completes with the value when its version is newer than `seen`.
  void next(std::uint64_t& seen, Pending<std::optional<EndpointAddr>> p);
  EndpointAddr current() const;

 private:
  mutable std::mutex mu_;
  EndpointAddr value_;
  std::uint64_t version_ = 1;
  bool closed_ = false;
  struct Waiter {
    std::uint64_t* seen;
    Pending<std::optional<EndpointAddr>> p;
  };
  std::vector<Waiter> waiters_;
};

class AddrWatch {
 public:
  explicit AddrWatch(std::shared_ptr<AddrHub> hub) : hub_(std::move(hub)) {}
  std::shared_ptr<AddrHub> hub_;
  std::uint64_t seen_ = 0;
};

}  // namespace talvex::p2p::detail

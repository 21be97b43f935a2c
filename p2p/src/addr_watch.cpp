/*
 * Hands each new address to the watchers waiting for it, using a version count to tell who has
 * seen what. Publishing, closing and waiting share one mutex, and waiters are completed only after
 * it is released, so a woken watcher can call next() again without deadlock.
 */
#include "addr_watch.hpp"

namespace talvex::p2p::detail {

void AddrHub::publish(const EndpointAddr& addr) {
  std::vector<Waiter> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_ || addr == value_) return;
    value_ = addr;
    ++version_;
    wake.swap(waiters_);
    // Marked as seen under the lock, or the watcher's following next() would return this same
    // value again.
    for (auto& w : wake) *w.seen = version_;
  }
  for (auto& w : wake) w.p.complete(addr);
}

void AddrHub::close() {
  std::vector<Waiter> wake;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    wake.swap(waiters_);
  }
  for (auto& w : wake) w.p.complete(std::nullopt);
}

void AddrHub::next(std::uint64_t& seen, Pending<std::optional<EndpointAddr>> p) {
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    return p.complete(std::nullopt);
  }
  // A new watcher has seen 0 and versions start at 1, so its first call completes at once. A slow
  // watcher gets only the latest value.
  if (seen < version_) {
    seen = version_;
    EndpointAddr v = value_;
    lock.unlock();
    return p.complete(std::move(v));
  }
  waiters_.push_back({&seen, std::move(p)});
}

EndpointAddr AddrHub::current() const {
  std::lock_guard lock(mu_);
  return value_;
}

}  // namespace talvex::p2p::detail

#pragma once
// A copy of the identity seed on its way from the controller to the layer that uses it: it
// cannot be copied again, a move leaves zeros behind, and it wipes itself when it goes. The
// count of copies holding a seed lets a test see that none is left once each has done its work.
#include <sodium.h>

#include <atomic>
#include <cstddef>
#include <span>

#include "talvex/p2p/endpoint.hpp"

namespace talvex::net {

class IdentitySeed {
 public:
  IdentitySeed() = default;
  explicit IdentitySeed(std::span<const std::uint8_t, 32> seed) : held_(true) {
    std::copy(seed.begin(), seed.end(), bytes_.begin());
    holders_.fetch_add(1);
  }
  IdentitySeed(IdentitySeed&& other) noexcept : bytes_(other.bytes_), held_(other.held_) {
    if (held_) holders_.fetch_add(1);
    other.wipe();
  }
  IdentitySeed& operator=(IdentitySeed&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
      held_ = other.held_;
      if (held_) holders_.fetch_add(1);
      other.wipe();
    }
    return *this;
  }
  IdentitySeed(const IdentitySeed&) = delete;
  IdentitySeed& operator=(const IdentitySeed&) = delete;
  ~IdentitySeed() { wipe(); }

  void wipe() {
    sodium_memzero(bytes_.data(), bytes_.size());
    if (held_) holders_.fetch_sub(1);
    held_ = false;
  }
  // For a callee that takes its own copy and wipes it.
  const p2p::SecretKey& key() const { return bytes_; }

  // The copies in this process that hold a seed now.
  static std::size_t holders() { return holders_.load(); }

 private:
  p2p::SecretKey bytes_{};
  bool held_ = false;
  static inline std::atomic<std::size_t> holders_{0};
};

}  // namespace talvex::net

#pragma once
// nftables rules for tests on the hosts of Namespaces: a failed load is a failing step.
#include <gtest/gtest.h>

#include <string>

#include "talvex/testing/netns.hpp"

namespace talvex::testing {

// Rules of nftables in the namespace at fd, loaded as one file: all or none.
inline bool nft(int fd, const std::string& rules) {
  auto done = in_netns(fd, [&] { return sh("nft -f - <<'EOF'\n" + rules + "\nEOF\n"); });
  if (!done) ADD_FAILURE() << done.error().full();
  return bool(done);
}

// Nothing passes between a and b's address on their direct link.
inline constexpr const char* kBlockDirect =
    "table inet block {\n"
    "  chain out { type filter hook output priority 0; ip daddr 10.77.3.2 drop; }\n"
    "  chain in { type filter hook input priority 0; ip saddr 10.77.3.2 drop; }\n"
    "}";

// Everything in or out of the namespace's links is dropped; its loopback still works.
inline constexpr const char* kCutOff =
    "table inet cut {\n"
    "  chain out { type filter hook output priority 0; oif != lo drop; }\n"
    "  chain in { type filter hook input priority 0; iif != lo drop; }\n"
    "}";

}  // namespace talvex::testing

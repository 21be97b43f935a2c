#pragma once
// The built-in release keys. The table is chosen when the build is configured and compiled
// in as a constant; there is no way to add a key at run time.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "talvex/update/manifest.hpp"

namespace talvex::update {

struct ReleaseKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// "DEV-K01_", "DEV-K02_", "DEV-K03_" in this order.
std::span<const ReleaseKey, 3> release_keys();

// True when this build trusts the public test keys, whose seeds anyone can read.
bool release_keys_are_test_keys();

// A line to print at start: empty for a build with real release keys.
std::string_view release_keys_warning();

// Lower-case hex of the first 8 bytes of the first key (16 digits); a test-key build adds
// " (TEST KEYS)" so that the About dialog cannot be mistaken for a release.
std::string release_key_fingerprint();

}  // namespace talvex::update

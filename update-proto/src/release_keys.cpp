/*
 * Describes the built-in key set to the user, as a start-up warning and a short fingerprint, both
 * depending on release_keys_are_test_keys.
 */
#include "talvex/update/release_keys.hpp"

#include "talvex/codec/hex.hpp"

namespace talvex::update {

std::string_view release_keys_warning() {
  if (!release_keys_are_test_keys()) return {};
  return "WARNING: this build trusts the public TEST release keys: anyone can sign an update it "
         "will install. Never ship it.";
}

std::string release_key_fingerprint() {
  // The span has a fixed extent of 3, so index 0 exists.
  const auto& first = release_keys()[0].public_key;
  std::string text = codec::hex_encode(std::span<const std::uint8_t>(first.data(), 8));
  if (release_keys_are_test_keys()) text += " (TEST KEYS)";
  return text;
}

}  // namespace talvex::update

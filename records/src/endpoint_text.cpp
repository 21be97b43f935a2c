/*
 * Converts endpoint ids from and to text, and lets an environment variable replace a built-in id.
 * The text length selects hex or base32, and both routes then pass the same checks for 32 bytes
 * and a valid curve point.
 */
#include "talvex/records/endpoint_text.hpp"

#include <cstdlib>
#include <vector>

#include "talvex/codec/hex.hpp"
#include "talvex/codec/utf8.hpp"
#include "talvex/records/keys.hpp"

namespace talvex::records {
namespace {

// Leftover bits wait in buffer until eight are present. A 32-byte id takes 52 characters: 260
// bits, which is 256 plus 4 spare bits that must be zero.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    int v;
    if (ch >= 'A' && ch <= 'Z') {
      v = ch - 'A';
    } else if (ch >= '2' && ch <= '7') {
      v = ch - '2' + 26;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  // Only lengths a real encoding produces, with its unused bits zero.
  if (bits >= 5 || buffer != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<EndpointId> parse_endpoint_id(std::string_view text) {
  std::optional<std::vector<std::uint8_t>> bytes;
  // Length alone is enough to tell the formats apart: 64 base32 characters would give 40 bytes,
  // not 32. Hex must be lowercase, while base32 accepts either case.
  if (text.size() == 64) {
    for (char c : text) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    auto hex = codec::hex_decode(text);
    if (hex) bytes = std::move(hex).value();
  } else {
    bytes = base32_decode(text);
  }
  if (!bytes || bytes->size() != 32) return std::nullopt;
  EndpointId id;
  std::copy(bytes->begin(), bytes->end(), id.begin());
  if (!is_edwards_point(id)) return std::nullopt;
  return id;
}

std::string endpoint_id_hex(const EndpointId& id) { return codec::hex_encode(id); }

std::optional<EndpointId> endpoint_id_from_env(const char* variable, std::string_view builtin_hex) {
  if (const char* raw = std::getenv(variable)) {
    const std::string_view value(raw);
    // Trimming keeps ill-formed bytes at an end, so the whole value is checked first.
    if (codec::valid_utf8(value)) {
      const auto trimmed = codec::trim_white_space(value);
      if (!trimmed.empty()) {
        // A value that does not parse falls through to the built-in id without an error.
        if (auto id = parse_endpoint_id(trimmed)) return id;
      }
    }
  }
  return parse_endpoint_id(builtin_hex);
}

}  // namespace talvex::records

/*
 * Turns endpoint ids into text and back. Writing gives hex; parsing takes 64 lower-case hex digits
 * or 52 base32 characters, then checks that the bytes are a valid Ed25519 point.
 */
#include "talvex/storage/endpoint_id.hpp"

#include <sodium.h>

#include "talvex/codec/hex.hpp"

namespace talvex::storage {
namespace {

// RFC 4648 base32 without padding: 52 characters carry 260 bits, the last 4 must be 0.
bool decode_base32(std::string_view text, EndpointId& out) {
  if (text.size() != 52) return false;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t n = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else {
      return false;
    }
    // Each character adds 5 bits, and a byte leaves once 8 are held. "BA" gives 1 then 0: the
    // buffer is 32 with 10 bits, so 32 >> 2 writes 8 and 2 bits stay.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<std::uint8_t>(buffer >> bits);
      buffer &= (1u << bits) - 1;
    }
  }
  // Nonzero leftover bits are refused, otherwise several texts would decode to the same key.
  return n == out.size() && buffer == 0;
}

}  // namespace

std::string endpoint_id_text(const EndpointId& id) { return codec::hex_encode(id); }

Result<EndpointId> parse_endpoint_id(std::string_view text) {
  EndpointId id{};
  if (text.size() == 64) {
    for (char c : text) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
        return fail("endpoint id is not lower-case hexadecimal");
      }
    }
    auto bytes = codec::hex_decode(text);
    if (!bytes) return fail(std::move(bytes).error());
    std::copy(bytes->begin(), bytes->end(), id.begin());
  } else if (!decode_base32(text, id)) {
    return fail("endpoint id is neither 64 hexadecimal digits nor 52 base32 characters");
  }
  if (crypto_core_ed25519_is_valid_point(id.data()) != 1) {
    return fail("endpoint id is not a valid Ed25519 public key");
  }
  return id;
}

}  // namespace talvex::storage

#pragma once
// The two-field signed envelope shared by address records and username claims, and the
// sealed form of a private address record. The signature covers `body_bytes` exactly as
// received: nothing re-encodes a decoded body.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "talvex/codec/fields.hpp"

namespace talvex::records {

struct SignedBlob {
  std::vector<std::uint8_t> body_bytes;
  std::vector<std::uint8_t> sig;
  bool operator==(const SignedBlob&) const = default;
};

using SignedAddr = SignedBlob;
using SignedClaim = SignedBlob;

struct SealedAddr {
  std::array<std::uint8_t, 24> nonce{};
  std::vector<std::uint8_t> ciphertext;
  bool operator==(const SealedAddr&) const = default;
};

void fields(codec::Like<SignedBlob> auto& m, auto&& f) { f(m.body_bytes, m.sig); }
void fields(codec::Like<SealedAddr> auto& m, auto&& f) { f(m.nonce, m.ciphertext); }

void encode_signed_blob(const SignedBlob& blob, codec::Writer& out);
codec::DecodeResult<SignedBlob> decode_signed_blob(codec::Reader& in);

void encode_sealed_addr(const SealedAddr& sealed, codec::Writer& out);
codec::DecodeResult<SealedAddr> decode_sealed_addr(codec::Reader& in);

// Diagnostic text naming the type and both fields, for "unexpected response" messages.
std::string debug_text(const SignedBlob& blob, const char* type_name);

}  // namespace talvex::records

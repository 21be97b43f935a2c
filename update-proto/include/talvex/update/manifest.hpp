#pragma once
// The signed update manifest: an envelope of body bytes and signatures, and the body it
// carries. Verification works on `body_bytes` exactly as received; nothing here re-encodes a
// decoded body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "talvex/codec/reader.hpp"
#include "talvex/codec/writer.hpp"
#include "talvex/error.hpp"

namespace talvex::update {

using KeyId = std::array<std::uint8_t, 8>;
using Sha256 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxBodyBytes = 16384;
inline constexpr std::size_t kMaxSignatures = 16;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kSignatureThreshold = 2;
inline constexpr std::uint16_t kSpecVersion = 2;
inline constexpr std::int64_t kClockSkewSeconds = 300;

struct ManifestSignature {
  KeyId key_id{};
  std::vector<std::uint8_t> sig;
  bool operator==(const ManifestSignature&) const = default;
};

struct ManifestEnvelope {
  std::vector<std::uint8_t> body_bytes;
  std::vector<ManifestSignature> signatures;
  bool operator==(const ManifestEnvelope&) const = default;
};

struct ManifestBody {
  std::uint16_t spec_version = 0;
  std::uint64_t manifest_seq = 0;
  std::string version;
  Sha256 sha256{};
  std::int64_t built_at = 0;
  std::int64_t expires_at = 0;
  std::string aux_text;
  std::uint64_t binary_size = 0;
  std::string target_triple;
  std::string channel;
  std::vector<KeyId> excluded_key_ids;
  bool operator==(const ManifestBody&) const = default;
};

void encode_manifest_signature(const ManifestSignature& sig, codec::Writer& out);
codec::DecodeResult<ManifestSignature> decode_manifest_signature(codec::Reader& in);

void encode_manifest_envelope(const ManifestEnvelope& envelope, codec::Writer& out);
codec::Bytes encode_manifest_envelope(const ManifestEnvelope& envelope);
codec::DecodeResult<ManifestEnvelope> decode_manifest_envelope(codec::Reader& in);
// Bytes after the envelope are ignored.
codec::DecodeResult<ManifestEnvelope> decode_manifest_envelope(std::span<const std::uint8_t> bytes);

// Bytes after the eleventh field are ignored (they are still covered by the signatures).
codec::DecodeResult<ManifestBody> decode_manifest_body(std::span<const std::uint8_t> bytes);

// Two distinct valid signatures by built-in, non-excluded release keys. Does not look at time.
Result<ManifestBody> verify_manifest(const ManifestEnvelope& envelope);

// `now` in Unix seconds.
Result<void> check_manifest_freshness(const ManifestBody& body, std::int64_t now);

}  // namespace talvex::update

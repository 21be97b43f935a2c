/*
 * Turns manifest envelopes into wire bytes and back, and judges them in two separate steps.
 * verify_manifest bounds the sizes, decodes the body and counts release-key signatures over the
 * undecoded bytes; check_manifest_freshness then compares the returned body's times with a clock
 * value passed in. Verification ignores time, so accepting a manifest takes both calls, in that
 * order. The decoders stop at the first field that fails, and the order of their reads is the wire
 * format itself.
 */
#include "talvex/update/manifest.hpp"

#include <sodium.h>

#include <algorithm>
#include <set>
#include <string>

#include "talvex/codec/decode_error.hpp"
#include "talvex/try.hpp"
#include "talvex/update/release_keys.hpp"

namespace talvex::update {

void encode_manifest_signature(const ManifestSignature& sig, codec::Writer& out) {
  out.raw(sig.key_id);
  out.bytes(sig.sig);
}

codec::DecodeResult<ManifestSignature> decode_manifest_signature(codec::Reader& in) {
  ManifestSignature sig;
  TALVEX_TRY(sig.key_id, in.raw<8>());
  TALVEX_TRY(sig.sig, in.bytes());
  return sig;
}

void encode_manifest_envelope(const ManifestEnvelope& envelope, codec::Writer& out) {
  out.bytes(envelope.body_bytes);
  out.count(envelope.signatures.size());
  for (const auto& sig : envelope.signatures) encode_manifest_signature(sig, out);
}

codec::Bytes encode_manifest_envelope(const ManifestEnvelope& envelope) {
  codec::Writer out;
  encode_manifest_envelope(envelope, out);
  return std::move(out).take();
}

codec::DecodeResult<ManifestEnvelope> decode_manifest_envelope(codec::Reader& in) {
  ManifestEnvelope envelope;
  TALVEX_TRY(envelope.body_bytes, in.bytes());
  TALVEX_TRY(envelope.signatures, in.sequence<ManifestSignature>(
                                      [](codec::Reader& r) { return decode_manifest_signature(r); }));
  return envelope;
}

codec::DecodeResult<ManifestEnvelope> decode_manifest_envelope(std::span<const std::uint8_t> bytes) {
  codec::Reader in(bytes);
  return decode_manifest_envelope(in);
}

// Reads the fields in the order encode_manifest_body writes them; reordering one side alone would
// make values land in the wrong fields.
codec::DecodeResult<ManifestBody> decode_manifest_body(std::span<const std::uint8_t> bytes) {
  codec::Reader in(bytes);
  ManifestBody body;
  TALVEX_TRY(body.spec_version, in.u16());
  TALVEX_TRY(body.manifest_seq, in.u64());
  TALVEX_TRY(body.version, in.string());
  TALVEX_TRY(body.sha256, in.raw<32>());
  TALVEX_TRY(body.built_at, in.i64());
  TALVEX_TRY(body.expires_at, in.i64());
  TALVEX_TRY(body.aux_text, in.string());
  TALVEX_TRY(body.binary_size, in.u64());
  TALVEX_TRY(body.target_triple, in.string());
  TALVEX_TRY(body.channel, in.string());
  TALVEX_TRY(body.excluded_key_ids, in.sequence<KeyId>([](codec::Reader& r) { return r.raw<8>(); }));
  return body;
}

namespace {

// Returns a pointer into the built-in table, or null for an id that is not in it, which
// verify_manifest skips without an error.
const ReleaseKey* find_release_key(const KeyId& id) {
  for (const auto& key : release_keys()) {
    if (key.key_id == id) return &key;
  }
  return nullptr;
}

// libsodium's verification is the strict one: canonical S, and neither R nor the public key
// of small order. It also refuses a public key that is not a valid point.
bool signature_valid(const ReleaseKey& key, const std::vector<std::uint8_t>& sig,
                     const std::vector<std::uint8_t>& body) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure. The static runs it once; after a failure no signature is valid for the rest of the
  // process.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  return crypto_sign_ed25519_verify_detached(sig.data(), body.data(), body.size(),
                                             key.public_key.data()) == 0;
}

}  // namespace

Result<ManifestBody> verify_manifest(const ManifestEnvelope& envelope) {
  // Both limits come before any decoding or signature check, so oversized input costs little work.
  // They are inclusive: 16384 body bytes and 16 signatures still pass.
  if (envelope.body_bytes.size() > kMaxBodyBytes) {
    return fail("manifest body_bytes too large: " + std::to_string(envelope.body_bytes.size()) +
                " > " + std::to_string(kMaxBodyBytes));
  }
  if (envelope.signatures.size() > kMaxSignatures) {
    return fail("too many signatures: " + std::to_string(envelope.signatures.size()) + " > " +
                std::to_string(kMaxSignatures));
  }
  // The body has to be decoded before its signatures are checked, because it carries the spec
  // version and the excluded keys. It is returned only once the threshold is met.
  auto decoded = decode_manifest_body(envelope.body_bytes);
  if (!decoded) {
    return fail(codec::as_error(decoded.error()).context("decode manifest body"));
  }
  ManifestBody body = std::move(decoded).value();
  if (body.spec_version != kSpecVersion) {
    return fail("manifest spec_version " + std::to_string(body.spec_version) + " != expected " +
                std::to_string(kSpecVersion) + " (client too old?)");
  }

  const std::set<KeyId> excluded(body.excluded_key_ids.begin(), body.excluded_key_ids.end());
  std::set<KeyId> counted;
  for (const auto& sig : envelope.signatures) {
    // Only ids whose signature verified enter `counted`, so a bad signature does not use up its
    // key. With K01 valid, K01 valid again, K02 bad and K02 valid, the second is skipped, the
    // third adds nothing and the fourth brings the count to 2.
    if (excluded.contains(sig.key_id) || counted.contains(sig.key_id)) continue;
    const ReleaseKey* key = find_release_key(sig.key_id);
    // libsodium is given no signature length and reads 64 bytes, so the size must be checked
    // before signature_valid is called.
    if (key == nullptr || sig.sig.size() != kSignatureSize) continue;
    if (signature_valid(*key, sig.sig, envelope.body_bytes)) counted.insert(sig.key_id);
  }
  if (counted.size() >= kSignatureThreshold) return body;
  return fail("threshold not met: " + std::to_string(counted.size()) +
              " distinct valid signature(s), need " + std::to_string(kSignatureThreshold));
}

// The clock-skew difference is taken unsigned, and only when built_at is the later time, so it is
// the true distance even across zero: built_at 300 and now -1 give 301, one second too many.
Result<void> check_manifest_freshness(const ManifestBody& body, std::int64_t now) {
  // A manifest is still fresh in the second it expires: expires_at 1000 passes at now 1000 and
  // fails at 1001.
  if (body.expires_at < now) {
    return fail("manifest expired: expires_at=" + std::to_string(body.expires_at) +
                " now=" + std::to_string(now));
  }
  // Compared as a difference so that a clock near the end of the range cannot wrap now + 300.
  if (body.built_at > now &&
      static_cast<std::uint64_t>(body.built_at) - static_cast<std::uint64_t>(now) >
          static_cast<std::uint64_t>(kClockSkewSeconds)) {
    return fail("manifest built_at " + std::to_string(body.built_at) + " is > " +
                std::to_string(kClockSkewSeconds) + "s ahead of client clock (now=" +
                std::to_string(now) + ")");
  }
  return {};
}

}  // namespace talvex::update

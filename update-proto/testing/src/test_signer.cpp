/*
 * Builds signed manifests with keys derived afresh on each call: the index gives a label, the
 * label's SHA-256 is the seed, and the seed yields the Ed25519 pair. The same index therefore
 * gives the same key in every process. signed_envelope encodes the body once and lets each key
 * sign those same bytes.
 */
#include "talvex/update/testing/test_signer.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace talvex::update::testing {
namespace {

// Each key function reaches this check directly or through test_seed, so libsodium is set up
// before it is used. Repeated sodium_init calls are harmless.
void require(std::size_t index) {
  if (index >= kTestKeyCount) throw std::out_of_range("no test key " + std::to_string(index));
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
}

struct KeyPair {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
};

KeyPair key_pair(std::size_t index) {
  const auto seed = test_seed(index);
  KeyPair kp;
  crypto_sign_seed_keypair(kp.pk.data(), kp.sk.data(), seed.data());
  return kp;
}

}  // namespace

KeyId test_key_id(std::size_t index) {
  require(index);
  // The text must be exactly the 8 bytes of a KeyId: index 0 gives "DEV-K01_". A two-digit number
  // would make it 9 and run the copy past the end of `id`.
  const std::string text = "DEV-K0" + std::to_string(index + 1) + "_";
  KeyId id{};
  std::copy(text.begin(), text.end(), id.begin());
  return id;
}

std::array<std::uint8_t, 32> test_seed(std::size_t index) {
  require(index);
  const std::string label = "talvex public test release key " + std::to_string(index + 1);
  std::array<std::uint8_t, 32> seed{};
  crypto_hash_sha256(seed.data(), reinterpret_cast<const unsigned char*>(label.data()), label.size());
  return seed;
}

std::array<std::uint8_t, 32> test_public_key(std::size_t index) { return key_pair(index).pk; }

// Must write the fields in the order decode_manifest_body reads them. It enforces no limits, so a
// test can build a body that verify_manifest refuses.
codec::Bytes encode_manifest_body(const ManifestBody& body) {
  codec::Writer out;
  out.u16(body.spec_version);
  out.u64(body.manifest_seq);
  out.string(body.version);
  out.raw(body.sha256);
  out.i64(body.built_at);
  out.i64(body.expires_at);
  out.string(body.aux_text);
  out.u64(body.binary_size);
  out.string(body.target_triple);
  out.string(body.channel);
  out.count(body.excluded_key_ids.size());
  for (const auto& id : body.excluded_key_ids) out.raw(id);
  return std::move(out).take();
}

ManifestSignature sign_with_test_key(std::size_t index, std::span<const std::uint8_t> body_bytes) {
  const KeyPair kp = key_pair(index);
  ManifestSignature sig;
  sig.key_id = test_key_id(index);
  sig.sig.resize(crypto_sign_BYTES);
  crypto_sign_detached(sig.sig.data(), nullptr, body_bytes.data(), body_bytes.size(), kp.sk.data());
  return sig;
}

ManifestEnvelope signed_envelope(const ManifestBody& body, const std::vector<std::size_t>& keys) {
  ManifestEnvelope envelope;
  envelope.body_bytes = encode_manifest_body(body);
  // An index listed twice yields two signatures under one key id, which verify_manifest counts
  // once.
  for (std::size_t index : keys) envelope.signatures.push_back(sign_with_test_key(index, envelope.body_bytes));
  return envelope;
}

}  // namespace talvex::update::testing

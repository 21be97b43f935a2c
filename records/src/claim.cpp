/*
 * Builds signed username claims and checks received ones. Signing canonicalizes and validates the
 * name, encodes the body and signs exactly those bytes; verification therefore checks the
 * signature over the received bytes and does not re-encode. The encoder and decoder must handle
 * the fields in the same order, because the encoding carries no field names. Verification runs
 * from length checks through decoding and field rules to the signature, and the first failing step
 * decides the error text.
 */
#include "talvex/records/claim.hpp"

#include "talvex/codec/decode_error.hpp"
#include "talvex/codec/utf8.hpp"
#include "talvex/codec/writer.hpp"
#include "talvex/records/addr.hpp"

namespace talvex::records {

using codec::DecodeError;
using codec::DecodeResult;

// Folds ASCII letters and leaves other bytes alone, so " Al_1 " becomes "al_1" while a name with a
// space inside keeps it; validate_username has to follow.
std::string canonicalize_username(std::string_view text) {
  std::string out(codec::trim_white_space(text));
  for (auto& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// The length check comes first because front() and back() need a non-empty name. The loop then
// finds "a__b" at its second '_', where the byte before is also '_'.
Result<> validate_username(std::string_view name) {
  if (name.size() < kUsernameMinBytes || name.size() > kUsernameMaxBytes) {
    return fail("username must be " + std::to_string(kUsernameMinBytes) + "-" +
                std::to_string(kUsernameMaxBytes) + " characters, got " +
                std::to_string(name.size()));
  }
  if (name.front() < 'a' || name.front() > 'z') return fail("username must start with a letter a-z");
  if (name.back() == '_') return fail("username must not end with '_'");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') {
      if (i > 0 && name[i - 1] == '_') return fail("username must not contain consecutive '_'");
      continue;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return fail("username may only contain a-z, 0-9, and '_'");
    }
  }
  return {};
}

std::vector<std::uint8_t> encode_claim_body(const ClaimBody& body) {
  codec::Writer w;
  w.u16(body.spec_version);
  w.string(body.username);
  w.raw(body.endpoint_id);
  w.i64(body.issued_at);
  w.u64(body.seq);
  w.variant(static_cast<std::uint32_t>(body.action));
  return std::move(w).take();
}

DecodeResult<ClaimBody> decode_claim_body(std::span<const std::uint8_t> bytes) {
  codec::Reader r(bytes);
  ClaimBody b;
  TALVEX_TRY(b.spec_version, r.u16());
  TALVEX_TRY(b.username, r.string());
  TALVEX_TRY(b.endpoint_id, r.raw<32>());
  TALVEX_TRY(b.issued_at, r.i64());
  TALVEX_TRY(b.seq, r.u64());
  TALVEX_TRY(std::uint32_t action, r.variant(2));
  b.action = static_cast<ClaimAction>(action);
  return b;
}

Result<SignedClaim> sign_name_claim(std::string_view username, const EndpointId& endpoint_id,
                                    std::int64_t issued_at, std::uint64_t seq, ClaimAction action,
                                    Seed signing_key) {
  ClaimBody body;
  body.username = canonicalize_username(username);
  // Validation runs on the canonical form, so "Alice" is accepted and signed as "alice".
  TALVEX_CHECK(validate_username(body.username));
  body.endpoint_id = endpoint_id;
  body.issued_at = issued_at;
  body.seq = seq;
  body.action = action;
  // The compact writer cannot fail, so "encode claim body" has no path here.
  auto bytes = encode_claim_body(body);
  // The same limit as in verify_name_claim, so a claim too large to verify is refused before it is
  // signed.
  if (bytes.size() > kMaxClaimBodyBytes) {
    return fail("encoded claim body too large: " + std::to_string(bytes.size()));
  }
  // The signature must be taken before bytes is moved into the result.
  auto sig = sign_detached(signing_key, bytes);
  return SignedClaim{std::move(bytes), std::move(sig)};
}

Result<ClaimBody> verify_name_claim(const SignedClaim& claim) {
  if (claim.body_bytes.size() > kMaxClaimBodyBytes) {
    return fail("claim body_bytes too large: " + std::to_string(claim.body_bytes.size()) + " > " +
                std::to_string(kMaxClaimBodyBytes));
  }
  if (claim.sig.size() != kSigBytes) {
    return fail("claim sig wrong length: " + std::to_string(claim.sig.size()) +
                " != " + std::to_string(kSigBytes));
  }
  auto decoded = decode_claim_body(claim.body_bytes);
  if (!decoded) {
    return fail(codec::as_error(decoded.error()).context("decode claim body"));
  }
  ClaimBody body = std::move(decoded).value();
  if (body.spec_version != kClaimSpecVersion) {
    return fail("claim spec_version " + std::to_string(body.spec_version) + " != expected " +
                std::to_string(kClaimSpecVersion) + " (client too old?)");
  }
  // A name in another form is refused, not repaired: a body saying "Alice" fails here even if its
  // signature would match.
  if (canonicalize_username(body.username) != body.username) {
    return fail("username in claim is not canonical: " + body.username);
  }
  TALVEX_CHECK(validate_username(body.username));
  if (is_all_zero(body.endpoint_id)) return fail("claim endpoint_id is all-zero");
  if (!is_edwards_point(body.endpoint_id)) {
    return fail(Error(std::string(kNotAPointText)).context("claim endpoint_id is not a valid ed25519 key"));
  }
  // The key comes from the body itself, so success shows that the holder of endpoint_id signed
  // this claim, not that the name is free.
  if (!verify_strict(body.endpoint_id, claim.body_bytes, claim.sig)) {
    return fail("claim signature invalid for endpoint_id");
  }
  return body;
}

}  // namespace talvex::records

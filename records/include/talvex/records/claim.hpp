#pragma once
// Usernames: the canonical form, the rules, and the signed claim that binds a username to
// the endpoint id that signed it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/codec/reader.hpp"
#include "talvex/error.hpp"
#include "talvex/records/envelope.hpp"
#include "talvex/records/keys.hpp"

namespace talvex::records {

inline constexpr std::size_t kMaxClaimBodyBytes = 512;
inline constexpr std::uint16_t kClaimSpecVersion = 1;
inline constexpr std::size_t kUsernameMinBytes = 3;
inline constexpr std::size_t kUsernameMaxBytes = 20;

enum class ClaimAction : std::uint32_t { Claim = 0, Release = 1 };

struct ClaimBody {
  std::uint16_t spec_version = kClaimSpecVersion;
  std::string username;
  EndpointId endpoint_id{};
  std::int64_t issued_at = 0;
  std::uint64_t seq = 0;
  ClaimAction action = ClaimAction::Claim;
  bool operator==(const ClaimBody&) const = default;
};

// Unicode White_Space trimmed at both ends (a code point at a time), A-Z lowered.
std::string canonicalize_username(std::string_view text);

Result<> validate_username(std::string_view name);

std::vector<std::uint8_t> encode_claim_body(const ClaimBody& body);
codec::DecodeResult<ClaimBody> decode_claim_body(std::span<const std::uint8_t> bytes);

Result<SignedClaim> sign_name_claim(std::string_view username, const EndpointId& endpoint_id,
                                    std::int64_t issued_at, std::uint64_t seq, ClaimAction action,
                                    Seed signing_key);

Result<ClaimBody> verify_name_claim(const SignedClaim& claim);

}  // namespace talvex::records

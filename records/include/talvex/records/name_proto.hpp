/*
 * Gives each message of the username registry its own value type, so a request or a response is
 * handled as one variant. The encode and decode pairs turn a whole variant into a frame body and
 * back. Claims travel as the signed envelope, body bytes and signature side by side, so a decoded
 * message still needs verify_name_claim to show who signed its claim.
 */
#pragma once
// The messages of the username registry protocol "talvex-names/0": one request frame, one
// response frame per bidirectional stream. The variant order is the wire index.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "talvex/codec/reader.hpp"
#include "talvex/records/envelope.hpp"

namespace talvex::records {

inline constexpr char kNamesAlpn[] = "talvex-names/0";

namespace names {

struct Register {
  SignedClaim claim;
  bool operator==(const Register&) const = default;
};
struct Resolve {
  std::string username;
  bool operator==(const Resolve&) const = default;
};
// Has the same shape as Register; being a distinct type gives it an index of its own in the
// variant.
struct Release {
  SignedClaim claim;
  bool operator==(const Release&) const = default;
};

struct Registered {
  std::uint64_t seq = 0;
  bool operator==(const Registered&) const = default;
};
struct Resolved {
  SignedClaim claim;
  bool operator==(const Resolved&) const = default;
};
// Has no fields: the variant index is the whole content, and two values compare equal.
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
struct Released {
  bool operator==(const Released&) const = default;
};
struct Choked {
  std::uint32_t retry_after_ms = 0;
  bool operator==(const Choked&) const = default;
};
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

}  // namespace names

using NameRequest = std::variant<names::Register, names::Resolve, names::Release>;
using NameResponse = std::variant<names::Registered, names::Resolved, names::NotFound,
                                  names::Released, names::Choked, names::Error>;

std::vector<std::uint8_t> encode_name_request(const NameRequest& request);
codec::DecodeResult<NameRequest> decode_name_request(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> encode_name_response(const NameResponse& response);
codec::DecodeResult<NameResponse> decode_name_response(std::span<const std::uint8_t> body);

// "Registered { seq: 7 }", "NotFound", "Resolved(SignedClaim { ... })", "Error(\"...\")".
std::string debug_text(const NameResponse& response);

}  // namespace talvex::records

/*
 * Encodes and parses the frames that client and relay exchange: a type byte, a two-byte length,
 * then the payload. parse_frame checks type and length and returns a view into the caller's bytes;
 * parse_auth, parse_challenge and the payload functions then take the payload apart. The encoders
 * return complete frames in buffers of their own, except auth_message, which builds the bytes to
 * be signed and not a frame.
 */
#include "talvex/relay/protocol.hpp"

#include <algorithm>

namespace talvex::relay::wire {
namespace {

// Allowed payload sizes per frame type; anything else is a protocol error.
bool payload_size_ok(FrameType type, std::size_t n) {
  switch (type) {
    case FrameType::challenge: return n == 1 + kChallengeSize;
    // Id, signature and a length byte, then an authority of 1 to 255 bytes: an empty one is
    // refused.
    case FrameType::auth: return n > 32 + kSignatureSize + 1 && n <= 32 + kSignatureSize + 1 + 255;
    case FrameType::auth_ok: return n == 0;
    case FrameType::refused: return n <= kMaxReason;
    case FrameType::send:
    case FrameType::recv: return n > 32 && n <= kMaxPayload;
    case FrameType::not_connected: return n == 32;
    case FrameType::ping:
    case FrameType::pong: return n == kPingSize;
  }
  return false;
}

bool known_type(std::uint8_t t) {
  switch (static_cast<FrameType>(t)) {
    case FrameType::challenge:
    case FrameType::auth:
    case FrameType::auth_ok:
    case FrameType::refused:
    case FrameType::send:
    case FrameType::recv:
    case FrameType::not_connected:
    case FrameType::ping:
    case FrameType::pong: return true;
  }
  return false;
}

}  // namespace

Result<std::optional<ParsedFrame>> parse_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::optional<ParsedFrame>{};
  // Checked on the first byte alone, so a stream of something else fails at once instead of
  // waiting for a full header.
  if (!known_type(bytes[0])) return fail("unknown frame type " + std::to_string(bytes[0]));
  if (bytes.size() < kHeaderSize) return std::optional<ParsedFrame>{};
  auto type = static_cast<FrameType>(bytes[0]);
  // High byte first: 0x01 0x02 means 1 * 256 + 2 = 258.
  std::size_t len = (std::size_t{bytes[1]} << 8) | bytes[2];
  // Must come before the wait for the payload: a length beyond the limit would have FrameReader
  // wait for a frame its buffer might never hold.
  if (!payload_size_ok(type, len))
    return fail("frame type " + std::to_string(bytes[0]) + " with bad length " + std::to_string(len));
  if (bytes.size() < kHeaderSize + len) return std::optional<ParsedFrame>{};
  // The size counts the header too, as FrameReader advances by it to reach the next frame.
  return std::optional<ParsedFrame>{
      ParsedFrame{FrameView{type, bytes.subspan(kHeaderSize, len)}, kHeaderSize + len}};
}

std::vector<std::uint8_t> encode_frame(FrameType type,
                                       std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::size_t len = 0;
  for (auto p : parts) len += p.size();
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + len);
  out.push_back(static_cast<std::uint8_t>(type));
  // The length field has 16 bits, so the parts together must stay below 65536 bytes. The size
  // limits per type are not checked here, only in parse_frame.
  out.push_back(static_cast<std::uint8_t>(len >> 8));
  out.push_back(static_cast<std::uint8_t>(len));
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::uint8_t> auth_message(std::string_view authority, const Challenge& challenge) {
  std::vector<std::uint8_t> m(kAuthDomain.begin(), kAuthDomain.end());
  m.push_back(0);
  // The length byte marks where the authority ends and the challenge begins. Both sides must build
  // these bytes identically, or the signature does not verify.
  m.push_back(static_cast<std::uint8_t>(authority.size()));
  m.insert(m.end(), authority.begin(), authority.end());
  m.insert(m.end(), challenge.begin(), challenge.end());
  return m;
}

std::vector<std::uint8_t> encode_auth(const Auth& auth) {
  std::uint8_t n = static_cast<std::uint8_t>(std::min<std::size_t>(auth.authority.size(), 255));
  std::span<const std::uint8_t> authority(reinterpret_cast<const std::uint8_t*>(auth.authority.data()), n);
  return encode_frame(FrameType::auth, {auth.id, auth.signature, std::span(&n, 1), authority});
}

Result<Auth> parse_auth(std::span<const std::uint8_t> payload) {
  constexpr std::size_t fixed = 32 + kSignatureSize + 1;
  if (payload.size() <= fixed) return fail("auth frame too short");
  Auth a;
  std::copy_n(payload.begin(), 32, a.id.begin());
  std::copy_n(payload.begin() + 32, kSignatureSize, a.signature.begin());
  std::size_t n = payload[fixed - 1];
  // The length byte must account for the payload exactly, so neither a cut authority nor trailing
  // bytes pass.
  if (payload.size() != fixed + n) return fail("auth frame with bad authority length");
  a.authority.assign(reinterpret_cast<const char*>(payload.data() + fixed), n);
  return a;
}

std::vector<std::uint8_t> encode_challenge(const Challenge& challenge) {
  const std::uint8_t version = kVersion;
  return encode_frame(FrameType::challenge, {std::span(&version, 1), challenge});
}

Result<Challenge> parse_challenge(std::span<const std::uint8_t> payload) {
  if (payload.size() != 1 + kChallengeSize) return fail("challenge frame with bad length");
  if (payload[0] != kVersion)
    return fail("relay speaks protocol version " + std::to_string(payload[0]) + ", not 1");
  Challenge c;
  std::copy_n(payload.begin() + 1, kChallengeSize, c.begin());
  return c;
}

EndpointId payload_id(std::span<const std::uint8_t> payload) {
  // Zeroed first: a payload shorter than 32 bytes gives an id padded with zeros, not a read past
  // its end.
  EndpointId id{};
  std::copy_n(payload.begin(), std::min<std::size_t>(32, payload.size()), id.begin());
  return id;
}

std::span<const std::uint8_t> payload_datagram(std::span<const std::uint8_t> payload) {
  // Skips the id in front; a payload of 32 bytes or fewer gives an empty span.
  return payload.size() > 32 ? payload.subspan(32) : std::span<const std::uint8_t>{};
}

}  // namespace talvex::relay::wire

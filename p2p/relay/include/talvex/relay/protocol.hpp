#pragma once
// The relay wire protocol, version 1, over one TCP or TLS byte stream.
//
// Every message is a frame: type (1 byte), payload length (2 bytes, big endian), payload.
// A payload is at most kMaxPayload bytes; a frame that breaks a rule below ends the connection.
//
//   0x01 challenge      server->client  version (1 byte, = 1) | challenge (32 random bytes)
//   0x02 auth           client->server  endpoint id (32) | signature (64) | authority length (1) | authority
//   0x03 auth_ok        server->client  empty
//   0x04 refused        server->client  reason (UTF-8, at most 200 bytes); the server then closes
//   0x10 send           client->server  destination id (32) | datagram (1..kMaxDatagram)
//   0x11 recv           server->client  source id (32) | datagram (1..kMaxDatagram)
//   0x12 not_connected  server->client  destination id (32) of a send that found no client
//   0x20 ping           either way      8 opaque bytes
//   0x21 pong           either way      the 8 bytes of the ping it answers
//
// The server speaks first with a fresh challenge. The client answers with one auth frame: its
// Ed25519 public key (= endpoint id) and a signature by that key over auth_message(): a domain
// label, the authority ("host:port") the client dialled, and the challenge. The server accepts
// it only if the signature verifies and the host is one of its own names (the names of its TLS
// certificate, or those it was given), so neither a proof for another relay nor an old proof can
// be replayed. Until auth_ok, only challenge/auth/auth_ok/refused are allowed; afterwards only
// send/recv/not_connected/ping/pong. Datagrams are opaque to the relay (QUIC packets, encrypted
// end to end).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/relay/endpoint_id.hpp"

namespace talvex::relay::wire {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 3;
inline constexpr std::size_t kMaxDatagram = 1500;
inline constexpr std::size_t kMaxPayload = 32 + kMaxDatagram;
inline constexpr std::size_t kMaxReason = 200;
inline constexpr std::size_t kChallengeSize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPingSize = 8;
inline constexpr std::string_view kAuthDomain = "talvex-relay-auth-v1";

enum class FrameType : std::uint8_t {
  challenge = 0x01,
  auth = 0x02,
  auth_ok = 0x03,
  refused = 0x04,
  send = 0x10,
  recv = 0x11,
  not_connected = 0x12,
  ping = 0x20,
  pong = 0x21,
};

using Challenge = std::array<std::uint8_t, kChallengeSize>;
using Signature = std::array<std::uint8_t, kSignatureSize>;

struct FrameView {
  FrameType type;
  std::span<const std::uint8_t> payload;
};

struct ParsedFrame {
  FrameView frame;
  std::size_t size;  // header + payload bytes consumed
};

// Looks at the start of `bytes`: nothing yet when the frame is incomplete, an error when the
// header or the payload length for its type is not allowed.
Result<std::optional<ParsedFrame>> parse_frame(std::span<const std::uint8_t> bytes);

// One frame whose payload is the concatenation of `parts` (at most kMaxPayload bytes in total).
std::vector<std::uint8_t> encode_frame(FrameType type,
                                       std::initializer_list<std::span<const std::uint8_t>> parts);

// The bytes a client signs to prove its key to the relay reached at `authority`.
std::vector<std::uint8_t> auth_message(std::string_view authority, const Challenge& challenge);

// encode_auth and encode_challenge return whole frames; the parse_ functions take payloads.
struct Auth {
  EndpointId id;
  Signature signature;
  std::string authority;
};
std::vector<std::uint8_t> encode_auth(const Auth& auth);
Result<Auth> parse_auth(std::span<const std::uint8_t> payload);

std::vector<std::uint8_t> encode_challenge(const Challenge& challenge);
Result<Challenge> parse_challenge(std::span<const std::uint8_t> payload);

// Splits a send/recv payload into the id and the datagram.
EndpointId payload_id(std::span<const std::uint8_t> payload);
std::span<const std::uint8_t> payload_datagram(std::span<const std::uint8_t> payload);

}  // namespace talvex::relay::wire

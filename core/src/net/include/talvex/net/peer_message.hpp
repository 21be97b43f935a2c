#pragma once
// The messages of the peer protocol "talvex/1": one message per frame. The variant order
// is the wire index and must not change.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "talvex/codec/reader.hpp"
#include "talvex/records/envelope.hpp"

namespace talvex::net {

using Id32 = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

namespace msg {

struct Hello {
  std::string name;
  std::string text;
  std::optional<Id32> key;
  bool operator==(const Hello&) const = default;
};
struct LegacyText {
  std::int64_t ts = 0;
  std::string body;
  bool operator==(const LegacyText&) const = default;
};
struct Reserved2 {
  bool operator==(const Reserved2&) const = default;
};
struct Reserved3 {
  bool operator==(const Reserved3&) const = default;
};
struct Reserved4 {
  Bytes data;
  bool operator==(const Reserved4&) const = default;
};
struct FriendNotice {
  std::string text;
  std::optional<Id32> key;
  bool operator==(const FriendNotice&) const = default;
};
struct Chat {
  std::uint64_t msg_id = 0;
  std::int64_t ts = 0;
  std::string body;
  bool silent = false;
  bool operator==(const Chat&) const = default;
};
struct Ack {
  std::uint64_t msg_id = 0;
  bool operator==(const Ack&) const = default;
};
struct AddrRecord {
  Bytes body_bytes;
  Bytes sig;
  std::optional<records::SealedAddr> sealed;
  bool operator==(const AddrRecord&) const = default;
};
struct AddrDigest {
  std::vector<Id32> ids;
  std::vector<std::uint64_t> seqs;
  bool operator==(const AddrDigest&) const = default;
};
struct AddrRecords {
  std::vector<records::SignedAddr> records;
  bool operator==(const AddrRecords&) const = default;
};
struct AddrQuery {
  Id32 id{};
  bool operator==(const AddrQuery&) const = default;
};
struct AddrMiss {
  Id32 id{};
  bool operator==(const AddrMiss&) const = default;
};
struct DeleteMessage {
  std::uint64_t msg_id = 0;
  bool operator==(const DeleteMessage&) const = default;
};

}  // namespace msg

using PeerMessage =
    std::variant<msg::Hello, msg::LegacyText, msg::Reserved2, msg::Reserved3, msg::Reserved4,
                 msg::FriendNotice, msg::Chat, msg::Ack, msg::AddrRecord, msg::AddrDigest,
                 msg::AddrRecords, msg::AddrQuery, msg::AddrMiss, msg::DeleteMessage>;

Bytes encode_peer_message(const PeerMessage& m);
codec::DecodeResult<PeerMessage> decode_peer_message(std::span<const std::uint8_t> body);
// Whether a body that does not decode is a message of a kind this build does not know, as a
// newer peer sends, rather than no message at all.
bool is_unknown_peer_message(std::span<const std::uint8_t> body);

// The variant's name, for logs ("Chat", "AddrRecord", ...).
const char* peer_message_kind(const PeerMessage& m);
// Whether it is the address sync's (records, digests, queries): sent on the sync's own schedule,
// so it says nothing of whether the chat is in use.
bool is_address_sync(const PeerMessage& m);

}  // namespace talvex::net

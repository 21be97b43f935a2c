/*
 * Encodes and decodes the messages peers exchange and tells their kinds apart. The fields
 * overloads list members for the codec's variant functions, which do the work on the bytes, while
 * a message's position in PeerMessage picks its row in kKinds. Sessions use that table to name
 * messages in logs and to keep address sync from counting as use of the connection.
 */
#include "talvex/net/peer_message.hpp"

#include "talvex/codec/fields.hpp"

namespace talvex::net {

// Each message's fields in wire order; the messages without fields have none to list.
namespace msg {

using codec::Like;

void fields(Like<Hello> auto& m, auto&& f) { f(m.name, m.text, m.key); }
void fields(Like<LegacyText> auto& m, auto&& f) { f(m.ts, m.body); }
void fields(Like<Reserved4> auto& m, auto&& f) { f(m.data); }
void fields(Like<FriendNotice> auto& m, auto&& f) { f(m.text, m.key); }
void fields(Like<Chat> auto& m, auto&& f) { f(m.msg_id, m.ts, m.body, m.silent); }
void fields(Like<Ack> auto& m, auto&& f) { f(m.msg_id); }
void fields(Like<AddrRecord> auto& m, auto&& f) { f(m.body_bytes, m.sig, m.sealed); }
void fields(Like<AddrDigest> auto& m, auto&& f) { f(m.ids, m.seqs); }
void fields(Like<AddrRecords> auto& m, auto&& f) { f(m.records); }
void fields(Like<AddrQuery> auto& m, auto&& f) { f(m.id); }
void fields(Like<AddrMiss> auto& m, auto&& f) { f(m.id); }
void fields(Like<DeleteMessage> auto& m, auto&& f) { f(m.msg_id); }

}  // namespace msg

namespace {

using codec::DecodeResult;

// Each kind's name, and whether it is the address sync's (on a schedule of its own, not the chat's).
struct Kind {
  const char* name;
  bool address_sync;
};
constexpr Kind kKinds[] = {
    {"Hello", false},       {"LegacyText", false}, {"Reserved2", false},     {"Reserved3", false},
    {"Reserved4", false},   {"FriendNotice", false}, {"Chat", false},        {"Ack", false},
    {"AddrRecord", true},   {"AddrDigest", true},  {"AddrRecords", true},    {"AddrQuery", true},
    {"AddrMiss", true},     {"DeleteMessage", false}};
// Checks the count only: the rows must also stand in the order of the variant's alternatives,
// since index() picks them, and a swapped pair would still compile.
static_assert(std::size(kKinds) == std::variant_size_v<PeerMessage>);

}  // namespace

Bytes encode_peer_message(const PeerMessage& m) { return codec::encode_variant(m); }

DecodeResult<PeerMessage> decode_peer_message(std::span<const std::uint8_t> body) {
  return codec::decode_variant<PeerMessage>(body);
}

// Asked by session_reader after a failed decode: a frame of an unknown kind is skipped without
// counting towards the malformed ones that close the session.
bool is_unknown_peer_message(std::span<const std::uint8_t> body) {
  return codec::is_unknown_variant<PeerMessage>(body);
}

const char* peer_message_kind(const PeerMessage& m) { return kKinds[m.index()].name; }

bool is_address_sync(const PeerMessage& m) { return kKinds[m.index()].address_sync; }

}  // namespace talvex::net

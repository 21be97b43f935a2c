#include "talvex/net/peer_message.hpp"

#include "talvex/codec/writer.hpp"

namespace talvex::net {
namespace {

using codec::DecodeResult;
using codec::Reader;
using codec::Writer;

struct Encoder {
  Writer& w;
  void operator()(const msg::Hello& m) {
    w.string(m.name);
    w.string(m.text);
    w.optional_raw(m.key);
  }
  void operator()(const msg::LegacyText& m) {
    w.i64(m.ts);
    w.string(m.body);
  }
  void operator()(const msg::Reserved2&) {}
  void operator()(const msg::Reserved3&) {}
  void operator()(const msg::Reserved4& m) { w.bytes(m.data); }
  void operator()(const msg::FriendNotice& m) {
    w.string(m.text);
    w.optional_raw(m.key);
  }
  void operator()(const msg::Chat& m) {
    w.u64(m.msg_id);
    w.i64(m.ts);
    w.string(m.body);
    w.boolean(m.silent);
  }
  void operator()(const msg::Ack& m) { w.u64(m.msg_id); }
  void operator()(const msg::AddrRecord& m) {
    w.bytes(m.body_bytes);
    w.bytes(m.sig);
    w.option_tag(m.sealed.has_value());
    if (m.sealed) records::encode_sealed_addr(*m.sealed, w);
  }
  void operator()(const msg::AddrDigest& m) {
    w.count(m.ids.size());
    for (const auto& id : m.ids) w.raw(id);
    w.count(m.seqs.size());
    for (auto seq : m.seqs) w.u64(seq);
  }
  void operator()(const msg::AddrRecords& m) {
    w.count(m.records.size());
    for (const auto& r : m.records) records::encode_signed_blob(r, w);
  }
  void operator()(const msg::AddrQuery& m) { w.raw(m.id); }
  void operator()(const msg::AddrMiss& m) { w.raw(m.id); }
  void operator()(const msg::DeleteMessage& m) { w.u64(m.msg_id); }
};

DecodeResult<PeerMessage> decode_fields(Reader& r, std::uint32_t index) {
  switch (index) {
    case 0: {
      msg::Hello m;
      TALVEX_TRY(m.name, r.string());
      TALVEX_TRY(m.text, r.string());
      TALVEX_TRY(m.key, r.optional_raw<32>());
      return PeerMessage{std::move(m)};
    }
    case 1: {
      msg::LegacyText m;
      TALVEX_TRY(m.ts, r.i64());
      TALVEX_TRY(m.body, r.string());
      return PeerMessage{std::move(m)};
    }
    case 2: return PeerMessage{msg::Reserved2{}};
    case 3: return PeerMessage{msg::Reserved3{}};
    case 4: {
      msg::Reserved4 m;
      TALVEX_TRY(m.data, r.bytes());
      return PeerMessage{std::move(m)};
    }
    case 5: {
      msg::FriendNotice m;
      TALVEX_TRY(m.text, r.string());
      TALVEX_TRY(m.key, r.optional_raw<32>());
      return PeerMessage{std::move(m)};
    }
    case 6: {
      msg::Chat m;
      TALVEX_TRY(m.msg_id, r.u64());
      TALVEX_TRY(m.ts, r.i64());
      TALVEX_TRY(m.body, r.string());
      TALVEX_TRY(m.silent, r.boolean());
      return PeerMessage{std::move(m)};
    }
    case 7: {
      msg::Ack m;
      TALVEX_TRY(m.msg_id, r.u64());
      return PeerMessage{m};
    }
    case 8: {
      msg::AddrRecord m;
      TALVEX_TRY(m.body_bytes, r.bytes());
      TALVEX_TRY(m.sig, r.bytes());
      TALVEX_TRY(bool sealed, r.option_tag());
      if (sealed) {
        TALVEX_TRY(m.sealed, records::decode_sealed_addr(r));
      }
      return PeerMessage{std::move(m)};
    }
    case 9: {
      msg::AddrDigest m;
      TALVEX_TRY(m.ids, r.sequence<Id32>([](Reader& in) { return in.raw<32>(); }));
      TALVEX_TRY(m.seqs, r.sequence<std::uint64_t>([](Reader& in) { return in.u64(); }));
      return PeerMessage{std::move(m)};
    }
    case 10: {
      msg::AddrRecords m;
      TALVEX_TRY(m.records, r.sequence<records::SignedAddr>(
                                [](Reader& in) { return records::decode_signed_blob(in); }));
      return PeerMessage{std::move(m)};
    }
    case 11: {
      msg::AddrQuery m;
      TALVEX_TRY(m.id, r.raw<32>());
      return PeerMessage{m};
    }
    case 12: {
      msg::AddrMiss m;
      TALVEX_TRY(m.id, r.raw<32>());
      return PeerMessage{m};
    }
    case 13: {
      msg::DeleteMessage m;
      TALVEX_TRY(m.msg_id, r.u64());
      return PeerMessage{m};
    }
  }
  return unexpected(codec::DecodeError::UnknownVariant);
}

constexpr const char* kKinds[] = {"Hello",       "LegacyText", "Reserved2",     "Reserved3",
                                  "Reserved4",   "FriendNotice", "Chat",        "Ack",
                                  "AddrRecord",  "AddrDigest", "AddrRecords",   "AddrQuery",
                                  "AddrMiss",    "DeleteMessage"};
static_assert(std::size(kKinds) == std::variant_size_v<PeerMessage>);

}  // namespace

Bytes encode_peer_message(const PeerMessage& m) {
  Writer w;
  w.variant(static_cast<std::uint32_t>(m.index()));
  std::visit(Encoder{w}, m);
  return std::move(w).take();
}

DecodeResult<PeerMessage> decode_peer_message(std::span<const std::uint8_t> body) {
  Reader r(body);
  TALVEX_TRY(std::uint32_t index, r.variant(std::variant_size_v<PeerMessage>));
  return decode_fields(r, index);
}

const char* peer_message_kind(const PeerMessage& m) { return kKinds[m.index()]; }

}  // namespace talvex::net

/*
 * Turns address data into signed bytes and back. Signing fills a body, encodes it in the current
 * layout and signs exactly those bytes; verification decodes them, checks the fields and then
 * tests the signature over the same bytes under the key named in the body. The two layouts share
 * one field sequence, so the common encoder and decoder must change together. The remaining
 * functions handle time sums, the global-address test and the step from a body to an address the
 * transport can dial.
 */
#include "talvex/records/addr.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "talvex/codec/decode_error.hpp"

namespace talvex::records {

using codec::DecodeError;
using codec::DecodeResult;
using codec::Reader;
using codec::Writer;

// Overflow needs two operands of the same sign, so the sign of `b` alone tells which limit was
// passed. For example, the maximum plus 1 stays at the maximum instead of wrapping to a negative
// time that would look long expired.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t expires_at(const AddrBody& body) { return saturating_add(body.issued_at, body.ttl_secs); }

std::int64_t unix_now() {
  // The cast truncates toward zero, and a clock set before 1970 gives a negative count that the
  // return turns into 0.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

void encode_direct_addr(const DirectAddr& addr, Writer& out) {
  out.bytes(addr.ip);
  out.u16(addr.port);
}

namespace {

// Field order is the wire format, and decode_common reads the same sequence. The relay text
// follows only when its tag says it is present.
void encode_common(const AddrBody& body, Writer& w) {
  w.u16(body.spec_version);
  w.raw(body.endpoint_id);
  w.option_tag(body.relay_url.has_value());
  if (body.relay_url) w.string(*body.relay_url);
  w.count(body.direct_addrs.size());
  for (const auto& a : body.direct_addrs) encode_direct_addr(a, w);
  w.u64(body.seq);
  w.i64(body.issued_at);
  w.i64(body.ttl_secs);
  w.boolean(body.private_);
}

DecodeResult<DirectAddr> decode_direct_addr(Reader& r) {
  DirectAddr a;
  TALVEX_TRY(a.ip, r.bytes());
  TALVEX_TRY(a.port, r.u16());
  return a;
}

// Fields 1 to 8, shared by both layouts.
DecodeResult<AddrBody> decode_common(Reader& r) {
  AddrBody b;
  TALVEX_TRY(b.spec_version, r.u16());
  TALVEX_TRY(b.endpoint_id, r.raw<32>());
  TALVEX_TRY(bool has_relay, r.option_tag());
  if (has_relay) {
    TALVEX_TRY(std::string url, r.string());
    b.relay_url = std::move(url);
  }
  TALVEX_TRY(std::uint64_t n, r.count());
  // An element takes at least two bytes: reserve only what the input could hold.
  if (n <= r.remaining()) b.direct_addrs.reserve(static_cast<std::size_t>(n));
  // A count larger than the input holds ends in a decode error when an element runs out of bytes,
  // so the loop cannot outrun the input.
  for (std::uint64_t i = 0; i < n; ++i) {
    TALVEX_TRY(DirectAddr a, decode_direct_addr(r));
    b.direct_addrs.push_back(std::move(a));
  }
  TALVEX_TRY(b.seq, r.u64());
  TALVEX_TRY(b.issued_at, r.i64());
  TALVEX_TRY(b.ttl_secs, r.i64());
  TALVEX_TRY(std::uint64_t priv, r.u64());
  if (priv > 1) return unexpected(DecodeError::InvalidBool);
  b.private_ = priv == 1;
  return b;
}

}  // namespace

std::vector<std::uint8_t> encode_addr_body(const AddrBody& body) {
  Writer w;
  encode_common(body, w);
  w.u32(body.has_direct_addr);
  return std::move(w).take();
}

std::vector<std::uint8_t> encode_addr_body_v1(const AddrBody& body) {
  Writer w;
  encode_common(body, w);
  return std::move(w).take();
}

DecodeResult<AddrBody> decode_addr_body(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  TALVEX_TRY(AddrBody b, decode_common(r));
  // An eight-field body has no bytes left for this read and fails here, which is what sends
  // verify_addr_record to the older layout.
  TALVEX_TRY(b.has_direct_addr, r.u32());
  return b;
}

DecodeResult<AddrBody> decode_addr_body_v1(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  TALVEX_TRY(AddrBody b, decode_common(r));
  b.has_direct_addr = 0;
  return b;
}

void sort_direct_addrs(std::vector<DirectAddr>& addrs) {
  std::stable_sort(addrs.begin(), addrs.end(), [](const DirectAddr& a, const DirectAddr& b) {
    if (a.ip != b.ip) {
      return std::lexicographical_compare(a.ip.begin(), a.ip.end(), b.ip.begin(), b.ip.end());
    }
    return a.port < b.port;
  });
  // std::unique drops only equal neighbours, so it depends on the sort above: for one ip, ports 9,
  // 5, 9 sort to 5, 9, 9 and end as 5, 9.
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
}

Result<SignedAddr> sign_addr_record(Seed identity, std::optional<std::string> relay_url,
                                    std::vector<DirectAddr> direct_addrs, std::uint64_t seq,
                                    std::int64_t issued_at, std::int64_t ttl_secs, bool private_,
                                    std::uint32_t has_direct_addr) {
  // Addresses handed in for a public record are dropped without an error, because
  // verify_addr_record refuses a public body that has some.
  if (!private_) {
    direct_addrs.clear();
  } else if (direct_addrs.size() >= 2) {
    sort_direct_addrs(direct_addrs);
  }
  AddrBody body;
  body.spec_version = kAddrSpecVersion;
  body.endpoint_id = public_key_of(identity);
  body.relay_url = std::move(relay_url);
  body.direct_addrs = std::move(direct_addrs);
  body.seq = seq;
  body.issued_at = issued_at;
  body.ttl_secs = ttl_secs;
  body.private_ = private_;
  body.has_direct_addr = has_direct_addr;
  // The compact writer cannot fail, so "encode addr body" has no path here.
  auto bytes = encode_addr_body(body);
  // A body of 1024 bytes passes and 1025 fails; verify_addr_record applies the same limit, so a
  // larger record would be refused on receipt.
  if (bytes.size() > kMaxAddrBodyBytes) {
    return fail("encoded addr body too large: " + std::to_string(bytes.size()));
  }
  auto sig = sign_detached(identity, bytes);
  return SignedAddr{std::move(bytes), std::move(sig)};
}

Result<SignedAddr> build_public_addr_record(Seed identity, std::optional<std::string> relay_url,
                                            std::uint64_t seq, std::uint32_t has_direct_addr) {
  return sign_addr_record(identity, std::move(relay_url), {}, seq, unix_now(), kAddrTtlSecs, false,
                          has_direct_addr);
}

Result<SignedAddr> build_private_addr_record(Seed identity, std::optional<std::string> relay_url,
                                             std::uint64_t seq, std::vector<DirectAddr> direct_addrs,
                                             std::uint32_t has_direct_addr) {
  return sign_addr_record(identity, std::move(relay_url), std::move(direct_addrs), seq, unix_now(),
                          kAddrTtlSecs, true, has_direct_addr);
}

Result<AddrBody> verify_addr_record(const SignedAddr& record) {
  // Size comes first, so the decoders never see more than 1024 bytes. Until verify_strict succeeds
  // at the end, the decoded fields are only what the sender claims.
  if (record.body_bytes.size() > kMaxAddrBodyBytes) {
    return fail("addr body_bytes too large: " + std::to_string(record.body_bytes.size()) + " > " +
                std::to_string(kMaxAddrBodyBytes));
  }
  if (record.sig.size() != kSigBytes) {
    return fail("addr sig wrong length: " + std::to_string(record.sig.size()) +
                " != " + std::to_string(kSigBytes));
  }
  auto decoded = decode_addr_body(record.body_bytes);
  if (!decoded) {
    auto older = decode_addr_body_v1(record.body_bytes);
    if (!older) {
      // When both layouts fail, the error passed on is the one from the older layout.
      return fail(codec::as_error(older.error()).context("decode addr body"));
    }
    decoded = std::move(older);
  }
  AddrBody body = std::move(decoded).value();
  if (body.spec_version < kAddrSpecVersionMin || body.spec_version > kAddrSpecVersion) {
    return fail("addr spec_version " + std::to_string(body.spec_version) +
                " outside accepted range " + std::to_string(kAddrSpecVersionMin) +
                "..=" + std::to_string(kAddrSpecVersion) + " (client too old?)");
  }
  if (!body.private_ && !body.direct_addrs.empty()) {
    return fail("Public addr record must not carry direct addresses");
  }
  if (is_all_zero(body.endpoint_id)) return fail("addr endpoint_id is all-zero");
  if (!is_edwards_point(body.endpoint_id)) {
    return fail(Error(std::string(kNotAPointText)).context("addr endpoint_id is not a valid ed25519 key"));
  }
  if (!verify_strict(body.endpoint_id, record.body_bytes, record.sig)) {
    return fail("addr signature invalid for endpoint_id");
  }
  return body;
}

IpAddr IpAddr::v4_of(std::array<std::uint8_t, 4> octets) {
  IpAddr ip;
  // The other 12 bytes stay zero, which equality needs, since the defaulted comparison looks at
  // all 16.
  std::copy(octets.begin(), octets.end(), ip.bytes.begin());
  return ip;
}

IpAddr IpAddr::v6_of(std::array<std::uint8_t, 16> octets) {
  IpAddr ip;
  ip.v6 = true;
  ip.bytes = octets;
  return ip;
}

bool is_global_ip(const IpAddr& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) {
    if (b[0] == 0 || b[0] == 10 || b[0] == 127) return false;
    // The mask keeps the top four bits, so second octets 16 to 31 match: 31 & 0xF0 is 16, while 32
    // & 0xF0 is 32.
    if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
    if (b[0] == 192 && b[1] == 168) return false;
    if (b[0] == 169 && b[1] == 254) return false;
    if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;
    if (b[0] == 192 && b[1] == 0 && b[2] == 2) return false;
    if (b[0] == 198 && b[1] == 51 && b[2] == 100) return false;
    if (b[0] == 203 && b[1] == 0 && b[2] == 113) return false;
    if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;
    return true;
  }
  // IPv6 is judged by the IPv6 rows only: an IPv4-mapped address counts as global.
  const bool first_15_zero = std::all_of(b.begin(), b.begin() + 15, [](auto x) { return x == 0; });
  if (first_15_zero && (b[15] == 0 || b[15] == 1)) return false;
  // Clearing the lowest bit makes first bytes 0xFC and 0xFD both match.
  if ((b[0] & 0xFE) == 0xFC) return false;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;
  return true;
}

// Flow info and scope id have no place in a record, so an IPv6 socket address with scope id 3
// comes back from socket_from_direct_addr with 0.
DirectAddr direct_addr_from_socket(const SocketAddr& addr) {
  const auto octets = addr.ip.octets();
  return DirectAddr{std::vector<std::uint8_t>(octets.begin(), octets.end()), addr.port};
}

std::optional<SocketAddr> socket_from_direct_addr(const DirectAddr& addr) {
  SocketAddr out;
  out.port = addr.port;
  if (addr.ip.size() == 4) {
    std::array<std::uint8_t, 4> o;
    std::copy(addr.ip.begin(), addr.ip.end(), o.begin());
    out.ip = IpAddr::v4_of(o);
  } else if (addr.ip.size() == 16) {
    std::array<std::uint8_t, 16> o;
    std::copy(addr.ip.begin(), addr.ip.end(), o.begin());
    out.ip = IpAddr::v6_of(o);
  } else {
    return std::nullopt;
  }
  return out;
}

std::optional<DialAddr> endpoint_addr_from_record(
    const AddrBody& body, const std::function<bool(std::string_view)>& relay_url_parses) {
  if (!is_edwards_point(body.endpoint_id)) return std::nullopt;
  DialAddr out;
  out.id = body.endpoint_id;
  // An empty std::function throws when called, so it is tested first. A text the parser rejects
  // leaves the relay URL unset without failing the whole address.
  if (body.relay_url && relay_url_parses && relay_url_parses(*body.relay_url)) {
    out.relay_url = body.relay_url;
  }
  for (const auto& d : body.direct_addrs) {
    // Entries that are neither 4 nor 16 bytes long are skipped, and a repeat is dropped in favour
    // of its first position; the search runs over the addresses kept so far.
    auto sock = socket_from_direct_addr(d);
    if (sock && std::find(out.direct.begin(), out.direct.end(), *sock) == out.direct.end()) {
      out.direct.push_back(*sock);
    }
  }
  return out;
}

}  // namespace talvex::records

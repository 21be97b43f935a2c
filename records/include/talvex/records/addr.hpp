#pragma once
// Address records: the body a device signs to tell others how to reach it, its two layouts,
// building, signing and verification, the global-address test and the dialing address.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/codec/reader.hpp"
#include "talvex/codec/writer.hpp"
#include "talvex/error.hpp"
#include "talvex/records/envelope.hpp"
#include "talvex/records/keys.hpp"

namespace talvex::records {

inline constexpr std::size_t kMaxAddrBodyBytes = 1024;
inline constexpr std::size_t kSigBytes = 64;
inline constexpr std::uint16_t kAddrSpecVersion = 2;
inline constexpr std::uint16_t kAddrSpecVersionMin = 1;
inline constexpr std::int64_t kAddrTtlSecs = 21600;

struct DirectAddr {
  std::vector<std::uint8_t> ip;  // 4 (IPv4) or 16 (IPv6) bytes in network order
  std::uint16_t port = 0;
  bool operator==(const DirectAddr&) const = default;
};

struct AddrBody {
  std::uint16_t spec_version = kAddrSpecVersion;
  EndpointId endpoint_id{};
  std::optional<std::string> relay_url;
  std::vector<DirectAddr> direct_addrs;
  std::uint64_t seq = 0;
  std::int64_t issued_at = 0;
  std::int64_t ttl_secs = 0;
  bool private_ = false;  // field `private`
  std::uint32_t has_direct_addr = 0;
  bool operator==(const AddrBody&) const = default;
};

// `issued_at` + `ttl_secs`, saturating at the signed 64-bit limits.
std::int64_t expires_at(const AddrBody& body);
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

void encode_direct_addr(const DirectAddr& addr, codec::Writer& out);
// The current layout (nine fields).
std::vector<std::uint8_t> encode_addr_body(const AddrBody& body);
// The older layout (eight fields), which nothing writes any more; kept for tests and tools.
std::vector<std::uint8_t> encode_addr_body_v1(const AddrBody& body);
codec::DecodeResult<AddrBody> decode_addr_body(std::span<const std::uint8_t> bytes);
codec::DecodeResult<AddrBody> decode_addr_body_v1(std::span<const std::uint8_t> bytes);

// Ascending by ip bytes (shorter first on a common prefix), then port; duplicates removed.
void sort_direct_addrs(std::vector<DirectAddr>& addrs);

Result<SignedAddr> sign_addr_record(Seed identity, std::optional<std::string> relay_url,
                                    std::vector<DirectAddr> direct_addrs, std::uint64_t seq,
                                    std::int64_t issued_at, std::int64_t ttl_secs, bool private_,
                                    std::uint32_t has_direct_addr);

// Whole Unix seconds, 0 before 1970.
std::int64_t unix_now();

// The public and private forms, issued now with the standard lifetime. `relay_url` is the
// text of the configured relay URL, when there is one.
Result<SignedAddr> build_public_addr_record(Seed identity, std::optional<std::string> relay_url,
                                            std::uint64_t seq, std::uint32_t has_direct_addr);
Result<SignedAddr> build_private_addr_record(Seed identity, std::optional<std::string> relay_url,
                                             std::uint64_t seq, std::vector<DirectAddr> direct_addrs,
                                             std::uint32_t has_direct_addr);

Result<AddrBody> verify_addr_record(const SignedAddr& record);

// An IP address as the records see it: 4 or 16 bytes.
struct IpAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address uses the first 4

  static IpAddr v4_of(std::array<std::uint8_t, 4> octets);
  static IpAddr v6_of(std::array<std::uint8_t, 16> octets);
  std::span<const std::uint8_t> octets() const { return {bytes.data(), v6 ? 16u : 4u}; }
  bool operator==(const IpAddr&) const = default;
};

struct SocketAddr {
  IpAddr ip;
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;  // IPv6 only
  std::uint32_t scope_id = 0;  // IPv6 only
  bool operator==(const SocketAddr&) const = default;
};

bool is_global_ip(const IpAddr& ip);

DirectAddr direct_addr_from_socket(const SocketAddr& addr);
std::optional<SocketAddr> socket_from_direct_addr(const DirectAddr& addr);

// What the transport needs to dial a publisher.
struct DialAddr {
  EndpointId id{};
  std::optional<std::string> relay_url;  // only a text that parsed as a relay URL
  std::vector<SocketAddr> direct;        // in record order, each once
  bool operator==(const DialAddr&) const = default;
};

// `relay_url_parses` is the transport's relay URL parser, as a yes or no; without one the
// relay URL is left out. Nothing when `endpoint_id` is no curve point.
std::optional<DialAddr> endpoint_addr_from_record(
    const AddrBody& body, const std::function<bool(std::string_view)>& relay_url_parses);

}  // namespace talvex::records

#pragma once
// Fixed identities and small builders shared by the record tests.
#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "talvex/records/addr.hpp"
#include "talvex/records/keys.hpp"

namespace talvex::records::testing {

inline std::array<std::uint8_t, 32> seed_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> s;
  s.fill(n);
  return s;
}

// Signs arbitrary body bytes, as a hostile or older publisher could.
inline SignedAddr signed_bytes(const std::array<std::uint8_t, 32>& seed, std::vector<std::uint8_t> body) {
  auto sig = sign_detached(seed, body);
  return SignedAddr{std::move(body), std::move(sig)};
}

inline AddrBody body_for(const std::array<std::uint8_t, 32>& seed, std::uint64_t seq = 1) {
  AddrBody b;
  b.endpoint_id = public_key_of(seed);
  b.relay_url = "https://relay.example";
  b.seq = seq;
  b.issued_at = 1700000000;
  b.ttl_secs = kAddrTtlSecs;
  return b;
}

inline IpAddr ip(const char* text) {
  std::array<std::uint8_t, 16> buf{};
  if (inet_pton(AF_INET, text, buf.data()) == 1) {
    return IpAddr::v4_of({buf[0], buf[1], buf[2], buf[3]});
  }
  if (inet_pton(AF_INET6, text, buf.data()) != 1) throw std::runtime_error(text);
  return IpAddr::v6_of(buf);
}

inline DirectAddr direct(const char* text, std::uint16_t port) {
  SocketAddr s;
  s.ip = ip(text);
  s.port = port;
  return direct_addr_from_socket(s);
}

// A non-zero 32-byte string that is no curve point (found by search: deterministic).
inline EndpointId not_a_point() {
  for (std::uint8_t y = 2;; ++y) {
    EndpointId id{};
    id[0] = y;
    if (!is_edwards_point(id)) return id;
  }
}

}  // namespace talvex::records::testing

/*
 * Keeps a socket address as raw bytes plus their length, copied in from an Asio endpoint and back
 * out, or lent as pointers to the calls that want them.
 */
#pragma once
// A socket address as ngtcp2 and the socket calls take it.
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/ip/udp.hpp>
#include <ngtcp2/ngtcp2.h>

namespace talvex::p2p::detail {

struct NetAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;

  static NetAddr from(const asio::ip::udp::endpoint& ep) {
    NetAddr a;
    std::memcpy(&a.storage, ep.data(), ep.size());
    a.len = static_cast<socklen_t>(ep.size());
    return a;
  }
  asio::ip::udp::endpoint endpoint() const {
    asio::ip::udp::endpoint ep;
    std::memcpy(ep.data(), &storage, len);
    ep.resize(len);
    return ep;
  }
  sockaddr* sa() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  // Points into this object, so it must outlive the result and not be reassigned meanwhile.
  ngtcp2_addr ng() { return ngtcp2_addr{reinterpret_cast<ngtcp2_sockaddr*>(&storage), len}; }
  // Compares raw bytes, port and padding included: 16 for IPv4, 28 for IPv6. Two empty addresses
  // are equal.
  bool operator==(const NetAddr& o) const {
    return len == o.len && std::memcmp(&storage, &o.storage, len) == 0;
  }
};

}  // namespace talvex::p2p::detail

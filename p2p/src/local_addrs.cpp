/*
 * Lists the machine's interface addresses and uses them to expand wildcard-bound sockets into
 * concrete endpoints.
 */
#include "local_addrs.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace talvex::p2p::detail {

// An empty result can also mean that getifaddrs failed. Loopback addresses are included.
std::vector<asio::ip::address> interface_addresses(bool link_local) {
  std::vector<asio::ip::address> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An entry may carry no address at all, so the null check comes before the family is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sin->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(b));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      asio::ip::address_v6 a(b);
      if (link_local || !a.is_link_local()) out.emplace_back(a);
    }
  }
  freeifaddrs(list);
  return out;
}

// An IPv4 wildcard on port 4433, with two IPv4 and one IPv6 interface addresses, gives two
// endpoints on 4433. The set merges duplicates.
std::set<asio::ip::udp::endpoint> direct_addrs(const std::vector<asio::ip::udp::endpoint>& bound) {
  std::set<asio::ip::udp::endpoint> out;
  std::vector<asio::ip::address> ifs;
  bool listed = false;
  for (const auto& b : bound) {
    if (!b.address().is_unspecified()) {
      out.insert(b);
      continue;
    }
    // Interfaces are read at most once per call, and only if some socket is wildcard-bound.
    if (!listed) {
      ifs = interface_addresses(false);
      listed = true;
    }
    for (const auto& a : ifs) {
      if (a.is_v4() == b.address().is_v4()) out.emplace(a, b.port());
    }
  }
  return out;
}

}  // namespace talvex::p2p::detail

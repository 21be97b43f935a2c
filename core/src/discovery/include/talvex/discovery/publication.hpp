#pragma once
// One run of the own address publication: the next seq, a fresh public and private record,
// the public one merged locally and sent to every connected friend with the private one
// sealed for that friend, and the public one deposited at the directory. The shared state
// is reached through hooks, each taking its own lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/ip/udp.hpp>

#include "talvex/net/peer_message.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/records/addr.hpp"

namespace talvex::discovery {

// The counter after `stored`; the largest value stays.
std::uint64_t next_addr_seq(std::uint64_t stored);

struct PublishHooks {
  // A private copy of the identity key; none while the session is locked.
  std::function<std::optional<p2p::SecretKey>()> identity_key;
  std::function<std::uint32_t()> has_direct_addr;
  // The IP socket addresses of the last own network report (no relay entries); empty
  // before the first report.
  std::function<std::vector<asio::ip::udp::endpoint>()> own_direct_addrs;
  // The friends with a live session, in friend-list order; empty when the list is unreadable.
  std::function<std::vector<p2p::EndpointId>()> connected_friends;
  // The stored `my_addr_seq`; none when it cannot be read.
  std::function<std::optional<std::uint64_t>()> load_seq;
  std::function<void(std::uint64_t)> store_seq;  // a failure is ignored
  std::function<std::optional<std::string>()> relay_url;
  // merge_addr_record with no expected id and without the friends-only restriction.
  std::function<void(records::SignedAddr)> merge_own;
  // Queues one Send per friend under one hold of the command queue; drops them silently
  // while the endpoint task is not running.
  std::function<void(std::vector<std::pair<p2p::EndpointId, net::msg::AddrRecord>>)> send_to_friends;
  // Queues PublishAddr; dropped while the endpoint task is not running.
  std::function<void(records::SignedAddr)> publish_addr;
  // The directory peer, when one is configured.
  std::function<std::optional<p2p::EndpointId>()> zero_peer;
};

// Logs the warning "build public addr record: {}" when the public record cannot be built.
void publish_own_addr(const PublishHooks& hooks);

}  // namespace talvex::discovery

/*
 * Carries out one publication of the node's own address: it reads key and network state through
 * hooks, then signs a public and a private record under one sequence number. The public record
 * goes to the local merge, to the connected friends and, if a zero peer is set, to the directory
 * hook. The private one leaves only sealed, separately for each friend.
 */
#include "talvex/discovery/publication.hpp"

#include <sodium.h>

#include <limits>

#include "talvex/discovery/reach.hpp"
#include "talvex/log.hpp"
#include "talvex/records/seal.hpp"

namespace talvex::discovery {

std::uint64_t next_addr_seq(std::uint64_t stored) {
  // Stays at the maximum instead of wrapping to 0, which would make a new record look older than
  // the earlier ones.
  return stored == std::numeric_limits<std::uint64_t>::max() ? stored : stored + 1;
}

namespace {

struct WipedKey {
  p2p::SecretKey key;
  ~WipedKey() { sodium_memzero(key.data(), key.size()); }
};

}  // namespace

void publish_own_addr(const PublishHooks& hooks) {
  auto copy = hooks.identity_key();
  if (!copy) return;
  WipedKey identity{*copy};
  // The optional still holds its own copy of the key; identity is wiped by its destructor on every
  // return path.
  sodium_memzero(copy->data(), copy->size());

  const std::uint32_t flag = hooks.has_direct_addr();
  const auto own_sockets = hooks.own_direct_addrs();
  const auto friends = hooks.connected_friends();
  const std::uint64_t seq = next_addr_seq(hooks.load_seq().value_or(0));
  hooks.store_seq(seq);  // the number is spent even if a later step fails
  const auto relay = hooks.relay_url();

  auto public_record = records::build_public_addr_record(identity.key, relay, seq, flag);
  if (!public_record) {
    log::get("talvex_core::discovery")
        ->warn("build public addr record: {}", public_record.error().full());
    return;
  }
  std::vector<records::DirectAddr> direct;
  direct.reserve(own_sockets.size());
  for (const auto& s : own_sockets) direct.push_back(records::direct_addr_from_socket(from_udp(s)));
  auto private_record = records::build_private_addr_record(identity.key, relay, seq, direct, flag);

  hooks.merge_own(*public_record);

  std::vector<std::pair<p2p::EndpointId, net::msg::AddrRecord>> messages;
  messages.reserve(friends.size());
  for (const auto& id : friends) {
    net::msg::AddrRecord m{public_record->body_bytes, public_record->sig, std::nullopt};
    // If the private record or the sealing fails, sealed stays empty and the friend still gets the
    // public record.
    if (private_record) {
      auto sealed = records::seal_addr_record(identity.key, id, *private_record);
      if (sealed) m.sealed = std::move(sealed).value();
    }
    messages.emplace_back(id, std::move(m));
  }
  hooks.send_to_friends(std::move(messages));

  if (hooks.zero_peer()) hooks.publish_addr(*public_record);
}

}  // namespace talvex::discovery

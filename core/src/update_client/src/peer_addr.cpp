/*
 * Builds the address used to reach an update peer, choosing the relay by whether the peer is the
 * configured release peer. The environment is read again on each call.
 */
#include "talvex/update_client/peer_addr.hpp"

#include <cstdlib>

#include "talvex/codec/utf8.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/relay/relay_url.hpp"

namespace talvex::update_client {

std::optional<p2p::EndpointId> release_peer_id() {
  // No built-in release peer: an empty fallback never parses.
  return records::endpoint_id_from_env("TALVEX_RELEASE_PEER", "");
}

std::optional<std::string> release_relay_url() {
  // An unset, blank or unparsable value falls through to the general relay setting.
  if (const char* raw = std::getenv("TALVEX_RELEASE_RELAY")) {
    const auto value = codec::trim_white_space(raw);
    if (!value.empty()) {
      if (auto url = relay::parse_relay_url(value)) return url->str();
    }
  }
  return net::relay_map();
}

p2p::EndpointAddr update_peer_addr(const p2p::EndpointId& peer) {
  p2p::EndpointAddr addr;
  addr.id = peer;
  const auto release = release_peer_id();
  const auto relay = release && *release == peer ? release_relay_url() : net::relay_map();
  // Without a relay the address carries just the peer id.
  if (relay) addr.relay_urls.insert(*relay);
  return addr;
}

}  // namespace talvex::update_client

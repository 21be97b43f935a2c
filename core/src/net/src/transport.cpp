/*
 * Picks the relay and the settings an endpoint starts with, and builds the address a peer is
 * dialled at. Both go through relay_map, which reads the environment on each call.
 */
#include "talvex/net/transport.hpp"

#include <cstdlib>
#include <map>
#include <string_view>

#include "talvex/relay/relay_url.hpp"

namespace talvex::net {
namespace {

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> parse(std::string_view text) {
  auto url = relay::parse_relay_url(text);
  if (!url) return std::nullopt;
  return url->str();
}

}  // namespace

// A blank or unparsable TALVEX_RELAY falls back to the default URL without a message; the result
// is empty only if that does not parse either.
std::optional<std::string> relay_map() {
  if (const char* env = std::getenv("TALVEX_RELAY")) {
    const auto value = trim(env);
    if (!value.empty()) {
      if (auto url = parse(value)) return url;
    }
  }
  return parse(kDefaultRelayUrl);
}

p2p::TransportSettings transport_settings() {
  p2p::TransportSettings t;
  t.initial_mtu = 1200;
  t.mtu_discovery = false;
  // Three intervals fit in the 45 s idle timeout, so one lost keep-alive does not end the
  // connection.
  t.keep_alive = std::chrono::seconds(15);
  t.idle_timeout = std::chrono::milliseconds(45000);
  return t;
}

p2p::EndpointOptions endpoint_options() {
  p2p::EndpointOptions options;
  options.transport = transport_settings();
  options.relay_url = relay_map();
  return options;
}

p2p::EndpointAddr peer_dial_addr(const p2p::EndpointId& id, const std::optional<p2p::EndpointAddr>& known) {
  const auto relay = relay_map();
  p2p::EndpointAddr addr;
  if (known) {
    addr = *known;
  } else {
    addr.id = id;
  }
  // Added to the relays already known, not put in their place.
  if (relay) addr.relay_urls.insert(*relay);
  return addr;
}

}  // namespace talvex::net

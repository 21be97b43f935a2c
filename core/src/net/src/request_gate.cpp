/*
 * Limits how fast friend requests are let through, by key and by where they come from.
 * request_source turns an address into the name of a source; admit first turns away a key admitted
 * less than a second ago, then takes a token from that source's bucket, with a second set of
 * buckets for patient requests.
 */
#include "talvex/net/request_gate.hpp"

#include <algorithm>
#include <cstdio>

#include "net_log.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/log_limit.hpp"

namespace talvex::net {
namespace {

constexpr auto kKeyInterval = std::chrono::seconds(1);
// Sources followed one by one; past it, those with a full allowance are forgotten (they are
// as good as new), and if none has, the newcomers share one.
constexpr std::size_t kSourcesFollowed = 256;

std::string hex_bytes(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  char pair[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
    if (i % 2 == 1) out += ':';
  }
  return out;
}

}  // namespace

// Addresses one sender could easily vary share a name: bytes fd 12 at the front give "relay
// fd12::/16". A mapped IPv4 address gets the same name as the plain one, hence one allowance.
std::string request_source(const asio::ip::udp::endpoint& remote) {
  const auto address = remote.address();
  if (address.is_v4()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  const auto bytes = v6.to_bytes();
  if (bytes[0] == 0xfd) return "relay " + hex_bytes(bytes.data(), 2) + ":/16";
  return hex_bytes(bytes.data(), 8) + ":/64";
}

// With a token every 10 s and a burst of 3, a balance of 0.5 is 2 after 15 s, and 3 at most.
double RequestGate::refilled(const Bucket& b, Clock::time_point now) const {
  const double gained = std::chrono::duration<double>(now - b.at) / std::chrono::duration<double>(rate_.every);
  return std::min(static_cast<double>(rate_.burst), b.tokens + gained);
}

bool RequestGate::take(Buckets& buckets, std::string& counted, Clock::time_point now) {
  // Changes counted to the shared name when the table stays full, so the caller's log names the
  // bucket used.
  if (!buckets.contains(counted) && buckets.size() >= kSourcesFollowed) {
    std::erase_if(buckets, [&](const auto& entry) { return refilled(entry.second, now) >= static_cast<double>(rate_.burst); });
    if (buckets.size() >= kSourcesFollowed) counted = "other sources";
  }
  Bucket& bucket = buckets.try_emplace(counted, Bucket{static_cast<double>(rate_.burst), now}).first->second;
  bucket.tokens = refilled(bucket, now);
  bucket.at = now;
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

bool RequestGate::admit(const EndpointId& key, const std::string& source, Clock::time_point now, bool patient) {
  std::erase_if(last_asked_, [&](const auto& entry) { return now - entry.second >= kKeyInterval; });
  if (last_asked_.contains(key)) return false;

  std::string counted = source;
  bool admitted = take(fresh_, counted, now);
  if (!admitted && patient) {
    std::string counted_patient = source;
    admitted = take(patient_, counted_patient, now);
  }
  if (!admitted) {
    log::limited(net_log(), spdlog::level::info, "friend requests come too fast from", counted,
                 "friend requests come too fast from {}: {} not asked for now", counted, codec::hex_encode(key));
    return false;
  }
  // Only admitted requests are noted, so one refused for its source does not start the key's
  // interval.
  last_asked_.emplace(key, now);
  return true;
}

}  // namespace talvex::net

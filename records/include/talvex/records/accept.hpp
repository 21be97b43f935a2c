#pragma once
// The one rule every received address record passes before it enters the address cache.
#include <cstdint>
#include <map>
#include <optional>

#include "talvex/records/addr.hpp"

namespace talvex::records {

struct AddrEntry {
  SignedAddr record;
  AddrBody body;
  std::uint64_t seq = 0;
  std::int64_t expires_at = 0;
};

using AddrMap = std::map<EndpointId, AddrEntry>;

struct AcceptedAddr {
  SignedAddr record;
  AddrBody body;
  EndpointId endpoint_id{};
  std::uint64_t seq = 0;
  std::int64_t expires_at = 0;
};

// The caller holds the cache exclusively for the whole call. A rejection is silent: no
// reason leaves the function.
std::optional<AcceptedAddr> accept_addr_record(AddrMap& cache, SignedAddr record, std::int64_t now,
                                               const std::optional<EndpointId>& expected_id);

// Removes the entries whose end of life is before `now` (one that ends exactly now stays).
void sweep_expired(AddrMap& cache, std::int64_t now);

}  // namespace talvex::records

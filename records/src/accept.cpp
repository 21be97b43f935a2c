/*
 * Verifies a received record, then lets it into the cache only if it may replace what is held for
 * the same endpoint id. The map keeps one entry per id, and a lower sequence number never
 * displaces a higher one. The sweep drops entries by their stored end of life.
 */
#include "talvex/records/accept.hpp"

namespace talvex::records {

std::optional<AcceptedAddr> accept_addr_record(AddrMap& cache, SignedAddr record, std::int64_t now,
                                               const std::optional<EndpointId>& expected_id) {
  auto verified = verify_addr_record(record);
  if (!verified) return std::nullopt;
  AddrBody body = std::move(verified).value();
  if (!is_edwards_point(body.endpoint_id)) return std::nullopt;
  // Without an expected id, a valid record from any signer goes on.
  if (expected_id && *expected_id != body.endpoint_id) return std::nullopt;
  const std::int64_t end_of_life = expires_at(body);

  auto it = cache.find(body.endpoint_id);
  if (it != cache.end()) {
    const auto& old = it->second;
    if (body.seq < old.seq) return std::nullopt;
    // At an equal seq only the private form may replace the public one.
    if (body.seq == old.seq && !(body.private_ && !old.body.private_)) return std::nullopt;
  } else if (end_of_life < now) {
    return std::nullopt;
  }

  const EndpointId id = body.endpoint_id;
  const std::uint64_t seq = body.seq;
  // Record and body are copied here because the result below moves from both.
  AddrEntry entry{record, body, seq, end_of_life};
  cache.insert_or_assign(id, std::move(entry));
  return AcceptedAddr{std::move(record), std::move(body), id, seq, end_of_life};
}

void sweep_expired(AddrMap& cache, std::int64_t now) {
  std::erase_if(cache, [now](const auto& item) { return item.second.expires_at < now; });
}

}  // namespace talvex::records

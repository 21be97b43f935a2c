#pragma once
// The cache of signed address records, one current record per endpoint id.
#include <cstdint>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/records/envelope.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage {

// Inserts or replaces the row of `id`; the caller has already decided that this record
// wins. `seq` and `expires_at` are copies of fields of the signed body.
Result<void> store_addr_record(Connection& db, const EndpointId& id,
                               const records::SignedAddr& record, std::uint64_t seq,
                               std::int64_t expires_at);
// Every stored envelope, byte for byte as stored, in no particular order.
Result<std::vector<records::SignedAddr>> load_addr_records(Connection& db);
// Removes the records that expired before `now_secs`.
Result<void> delete_expired_addr_records(Connection& db, std::int64_t now_secs);

}  // namespace talvex::storage

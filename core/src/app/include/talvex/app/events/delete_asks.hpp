#pragma once
// The deletes for everyone kept from an earlier run whose friends are still to be asked at their
// next hello, as the store keeps them once it can write: the records of the pending files that
// held them may then go. One settings row, a line "<friend's id> <message id>" an ask.
#include <cstdint>
#include <map>
#include <set>

#include "talvex/app/events/store_job.hpp"
#include "talvex/error.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::app {

using DeleteAsks = std::map<EndpointId, std::set<std::uint64_t>>;

// None stored reads as none owed; a line that does not read is left out.
Result<DeleteAsks> load_delete_asks(storage::Connection& db);
// Replaces what the store holds (inside the caller's transaction, if any).
Result<void> save_delete_asks(storage::Connection& db, const DeleteAsks& asks);

}  // namespace talvex::app

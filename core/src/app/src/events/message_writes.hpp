#pragma once
// One batch of the store writer's jobs, written in one transaction. Each kind of job has its
// own write; what a job answers (its own message, an acknowledgement) is only handed out once
// the transaction that holds it has committed.
#include <optional>
#include <vector>

#include "talvex/app/events/store_writer.hpp"

namespace talvex::app {

struct WrittenBatch {
  // What changed, in the order of the jobs.
  std::vector<StoreResult> results;
  // What goes out now that it is stored: own messages and acknowledgements, in job order.
  std::vector<net::NetCommand> sends;
};

WrittenBatch write_message_batch(SharedState& shared, Locked<storage::Connection>& db, std::vector<StoreJob>& jobs);

}  // namespace talvex::app

#pragma once
// One batch of the store writer's jobs, written in one transaction. Each kind of job has its
// own write; what a job answers (its own message, an acknowledgement) is only handed out once
// the transaction that holds it has committed.
#include <functional>
#include <optional>
#include <vector>

#include "talvex/app/events/store_writer.hpp"

namespace talvex::app {

struct WrittenBatch {
  // What changed, in the order of the jobs.
  std::vector<StoreResult> results;
  // What goes out now that it is stored: own messages and acknowledgements, in job order.
  std::vector<net::NetCommand> sends;
  // What the store could not take and may wait (waiting_jobs.hpp), in job order, to be tried
  // again: nothing of it was written or answered.
  std::vector<StoreJob> retry;
  // A write failed: a job was refused or rolled back.
  bool refused = false;
};

// `after_resend_read` runs right after a resend has read the outbox (a hook for tests).
WrittenBatch write_message_batch(SharedState& shared, Locked<storage::Connection>& db, std::vector<StoreJob>& jobs,
                                 const std::function<void()>& after_resend_read);

}  // namespace talvex::app

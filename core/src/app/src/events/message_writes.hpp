#pragma once
// One batch of the store writer's jobs, written in one transaction, or none of it. Each kind of job has its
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
  // The jobs the store could not take that wait (waiting_jobs.hpp), by their place in the batch,
  // in order, to be tried again: nothing of them was written or answered.
  std::vector<std::size_t> waiting;
  // A write was refused or rolled back: nothing of the batch was written but what stood alone.
  bool failed = false;
  // What `before_commit` wrote is committed with the batch.
  bool noted = false;
};

// `after_resend_read` runs right after a resend has read the outbox (a hook for tests).
// `before_commit` writes into the batch's transaction last, when nothing of it failed: a write
// of it the store refuses fails the batch as any other does.
WrittenBatch write_message_batch(SharedState& shared, Locked<storage::Connection>& db, std::vector<StoreJob>& jobs,
                                 const std::function<void()>& after_resend_read,
                                 const std::function<Result<void>(storage::Connection&)>& before_commit = {});

}  // namespace talvex::app

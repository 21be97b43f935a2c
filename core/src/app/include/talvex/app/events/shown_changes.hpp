#pragma once
// The user's changes that the window shows as made before the store has them (a rename, a
// removal, a chat marked read: wait_rule()'s `shown_before_written`), from the moment they go to
// the store writer until it has written them, or dropped one that nothing could keep while writes
// fail. The store reader lays them over the rows it reads, so that a row read meanwhile (a friend
// coming online, the list read again) shows them too. A conversation's draft that waits is
// listed too, for the composer: it shows the draft as kept after a sign-out or a restart. Any
// thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "talvex/app/events/store_job.hpp"

namespace talvex::app {

class ShownChanges {
 public:
  // What waits for one peer, as its rows show it: newest change last.
  struct Of {
    bool removed = false;             // its rows are not shown
    std::optional<std::string> name;  // the user's own name for it
    std::int64_t read_up_to = 0;      // its chat read up to then (ms since the epoch); 0 for none
  };
  using Snapshot = std::map<EndpointId, Of>;

  // `job` goes to be written; nothing for a kind the window shows only once written.
  void add(const StoreJob& job);
  // `job` was written, or dropped: its peer's rows show the store's again.
  void settle(const StoreJob& job);
  std::optional<Of> of(const EndpointId& peer) const;
  // The newest draft of `peer`'s conversation that waits, as sealed for the store.
  std::optional<std::string> draft_of(const EndpointId& peer) const;
  // Everything that waits, taken before the rows are read: a change missing from it is in the
  // store by then.
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<EndpointId, std::vector<StoreJob>> waiting_;
  std::map<EndpointId, std::vector<std::string>> drafts_;
};

// The change of `snapshot` for `peer`, if any.
const ShownChanges::Of* shown_for(const ShownChanges::Snapshot& snapshot, const EndpointId& peer);

}  // namespace talvex::app

#pragma once
// What waits in the store writer instead of being written now: a friend's texts read while the
// store had no room, and the jobs of a batch whose write failed, to be tried again in their
// order. Each kind of store job says in wait_rule(), and only there, whether it may wait, who
// keeps it meanwhile and what it does to what waits; its visit names every kind, so a new one
// does not compile without its rule. Whether a job waits or is written is decided here only
// (waits_before_write, waits_after_failure).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "talvex/app/events/store_job.hpp"
#include "talvex/storage/pending_changes.hpp"

namespace talvex::app {

struct WaitRule {
  // Who keeps the job while it cannot be written.
  enum class Keeper {
    // Nobody: it may not wait. It fails where the user sees it (an own message: "Not sent"), or
    // belongs to a session that asks again (a resend).
    nobody,
    // Its sender, who sends it again: it waits in memory and goes at sign-out and quit.
    sender,
    // The pending file (kept_jobs.hpp): the user's own changes and what a friend sends only once.
    // It waits across sign-out, a quit, a kill and a power cut.
    file,
  };
  Keeper keeper = Keeper::nobody;
  // A friend's text, acknowledgement or delete: dropped, never stored, once its friend is removed.
  bool from_peer = false;
  enum class Effect {
    none,
    drop_text,    // the peer's text `msg_id` that waits is never stored
    remove_peer,  // what waits of the peer goes, and what comes from it after
    befriend,     // the peer's jobs after this one are its own again
    drop_resent,  // what waits that its senders send again goes
  };
  Effect effect = Effect::none;
  EndpointId peer{};
  std::uint64_t msg_id = 0;
  // The window shows it as made while it waits (shown_changes.hpp). One neither pending file
  // can keep is dropped, and shown undone: shown as made, it would otherwise vanish at a quit.
  bool shown_before_written = false;

  bool may_wait() const { return keeper != Keeper::nobody; }
};

WaitRule wait_rule(const StoreJob& job);

// A friend's text its session read while the store had no room: it waits until there is.
bool held_for_room(const StoreJob& job);
// On its way into a batch: whether `job` waits rather than being written now, when the room is
// closed for the disk's floor (`floor`) or writes fail and no try is due (`failing`).
bool waits_before_write(const StoreJob& job, bool floor, bool failing);
// Its batch was not written (a write refused, the transaction lost): whether `job` waits for the
// next try, else it gives up where the user sees it.
bool waits_after_failure(const StoreJob& job);

// A job in the writer's line, and where its record lies when the pending file keeps it already.
struct QueuedJob {
  StoreJob job;
  std::optional<storage::PendingSpot> kept;
};

class WaitingJobs {
 public:
  // Takes `job` on its way to be written: applies its rule to what waits, and says whether the
  // job itself still goes (false: it is of a peer removed before it).
  bool meet(const StoreJob& job);
  // At the end of the line.
  void hold(QueuedJob job);
  // `job`, met already, is dropped: its peer counts as removed only if the last removal or
  // befriending of it that waits is a removal.
  void dropped(const StoreJob& job);
  // Jobs older than every one that waits (a failed batch's, the pending file's), ahead of the rest.
  void ahead(std::vector<QueuedJob> jobs);
  // Everything, in its order; nothing waits after.
  std::vector<QueuedJob> take_all();
  // What the pending file keeps, in its order; the rest stays.
  std::vector<QueuedJob> take_kept();
  bool empty() const { return line_.empty(); }
  // A job whose record is in the pending file waits.
  bool holds_kept() const;
  // One of the user's changes waits that the pending file does not keep.
  bool holds_unkept_change() const;
  // Bytes of the friends' shares that the texts waiting here hold, as the shares count them.
  std::size_t share_bytes() const;
  std::size_t share_bytes(const EndpointId& peer) const;
  std::size_t jobs_of(const EndpointId& peer) const;

 private:
  std::deque<QueuedJob> line_;
  // Removed, and not added again since: their texts still on the way are not stored.
  std::set<EndpointId> removed_;
};

}  // namespace talvex::app

#pragma once
// What waits in the store writer instead of being written now: a friend's texts read while the
// store had no room, and the jobs of a batch whose commit failed, to be tried again in their
// order. Each kind of store job says in wait_rule(), and only there, whether it may wait and
// what it does to what waits; its visit names every kind, so a new one does not compile
// without its rule.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "talvex/app/events/store_job.hpp"

namespace talvex::app {

struct WaitRule {
  // Tried again in its place after a failed write. One that may not fails where the user sees
  // it (an own message: "Not sent"), or belongs to a session that asks again (a resend).
  bool may_wait = false;
  // A friend's text, acknowledgement or delete: dropped, never stored, once its friend is removed.
  bool from_peer = false;
  enum class Effect {
    none,
    drop_text,    // the peer's text `msg_id` that waits is never stored
    remove_peer,  // what waits of the peer goes, and what comes from it after
    befriend,     // the peer's jobs after this one are its own again
    drop_friends, // what waits of every friend goes
  };
  Effect effect = Effect::none;
  EndpointId peer{};
  std::uint64_t msg_id = 0;
};

WaitRule wait_rule(const StoreJob& job);

// A friend's text its session read while the store had no room: it waits until there is.
bool held_for_room(const StoreJob& job);

class WaitingJobs {
 public:
  // Takes `job` on its way to be written: applies its rule to what waits, and says whether the
  // job itself still goes (false: it is of a peer removed before it).
  bool meet(const StoreJob& job);
  // At the end of the line.
  void hold(StoreJob job);
  // A failed batch's jobs that may wait, ahead of the rest: they came first.
  void failed(std::vector<StoreJob> jobs);
  // Everything, in its order; nothing waits after.
  std::vector<StoreJob> take_all();
  // The user's jobs (every one that is not a friend's), in their order; the friends' stay.
  std::vector<StoreJob> take_users();
  bool empty() const { return line_.empty(); }
  // Bytes of the friends' shares that the texts waiting here hold, as the shares count them.
  std::size_t share_bytes() const;
  std::size_t share_bytes(const EndpointId& peer) const;
  std::size_t jobs_of(const EndpointId& peer) const;

 private:
  std::deque<StoreJob> line_;
  // Removed, and not added again since: their texts still on the way are not stored.
  std::set<EndpointId> removed_;
};

}  // namespace talvex::app

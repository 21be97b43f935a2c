#pragma once
// The writes of messages (own ones, a friend's, acknowledgements, a friend's deletes) and of the
// list rows they come with (renames, accepted and arriving requests) run on a thread of their
// own with their own connection to the store, so the UI thread neither seals nor writes them.
// The jobs waiting when the thread wakes go into one transaction, at most 512 at a time; what
// the jobs answer (the own messages, the acknowledgements, an acceptance) goes out only once it
// has committed, and what they changed comes back as results, in the order the jobs came, for
// the UI to show. A friend's texts read while the store has no room wait here until it has;
// what a batch whose commit failed held waits too (but an own message, shown as not sent), the
// sessions read no more of friends' messages, and it is tried again every few seconds, in its
// order and ahead of what came after, until it is written (waiting_jobs.hpp). What of it nobody
// sends again (the user's changes, a friend's delete) is kept meanwhile in a file beside the
// store, or where that one refuses it in the user's runtime folder (pending_changes.hpp,
// kept_jobs.hpp), from which the next run writes what the store does not hold at the unlock.
// What of it the window shows as made before it is written is listed meanwhile for the store
// reader (shown_changes.hpp).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "talvex/app/events/delete_asks.hpp"
#include "talvex/app/events/disk_floor.hpp"
#include "talvex/app/events/shown_changes.hpp"
#include "talvex/app/events/store_job.hpp"
#include "talvex/app/events/waiting_jobs.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/net/net_types.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/pending_changes.hpp"

namespace talvex::app {

namespace stored {
// The own message as stored; its id is -1 when it was not kept, and then it was not sent.
struct Own {
  storage::StoredMessage message;
  bool disk_full = false;  // why it was not kept, when it was not
};
// A friend's text, stored (and marked read when its conversation was open).
struct Incoming {
  storage::StoredMessage message;
  bool silent = false;
  std::optional<storage::StoredFriend> sender;  // none for a stranger or a failed read
  net::Credit credit;
};
struct Delivered {
  EndpointId peer;
  std::uint64_t msg_id = 0;
};
struct PeerDeleted {
  EndpointId peer;
  std::uint64_t msg_id = 0;
};
// The peer's rows to be read again: its friend row, its request row or both.
struct ListRows {
  EndpointId peer;
  bool contact = false;
  bool request = false;
};
// What became of a friend added by hand.
struct Added {
  EndpointId peer;
  std::optional<std::string> username;  // as asked
  bool conflict = false;                // another friend has the username pinned; nothing stored
  std::optional<std::string> failure;   // why it was not stored
};
// The store's disk fell under the floor: friends' messages wait until there is room.
struct RoomLow {};
// Room came back on the store's disk: friends' messages are read again.
struct RoomBack {};
// A write failed with room on the disk (a quota, a file-size limit, an I/O error): friends'
// messages wait and are tried again.
struct WritesFailing {};
// A write succeeded after writes had failed, with nothing of them left to try again.
struct WritesBack {};
// One of the user's changes waits for writes to work and neither pending file (beside the store,
// in the runtime folder) could keep it: it is lost should the program close first, or, one shown
// as made before it is written (wait_rule()), dropped now.
struct NotKept {
  StoreJob change;
  EndpointId peer;
  std::optional<std::string> name;  // the peer's name as the store holds it, if it has one
};
// Whether every change of the user's that waits for writes to work is kept where it outlives the
// program (false: one or more would be lost should it close first), told each time that turns.
// It starts true, turns false with the first change the pending files cannot keep (after its
// NotKept) and true again once none such waits: written, or kept by a later try. A dropped one
// does not wait, so it leaves it as it is.
struct ChangesKept {
  bool kept = true;
};
}  // namespace stored

using StoreResult = std::variant<stored::Own, stored::Incoming, stored::Delivered, stored::PeerDeleted,
                                 stored::ListRows, stored::Added, stored::RoomLow, stored::RoomBack,
                                 stored::WritesFailing, stored::WritesBack, stored::NotKept, stored::ChangesKept>;

class StoreWriter {
 public:
  // `results_ready` runs on the writer's thread after a batch has results; it should only wake
  // the thread that takes them. Without a file behind `shared.db` the writes go through it.
  StoreWriter(SharedState shared, std::function<void()> results_ready);
  // Every job submitted is written first.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  void submit(StoreJob job);
  // The user deleted `msg_id` for everyone: the peer is asked now, whatever the store makes of
  // the delete, in line with what the writer sends. A chat of it that a resend read before the
  // delete was written (submitted before this) does not go after the request.
  void ask_to_delete(const EndpointId& peer, std::uint64_t msg_id);
  // Jobs submitted and not yet taken up.
  std::size_t backlog();
  // Results not yet taken.
  std::size_t results_waiting();
  // Runs `fn` once the backlog is at most `limit`: at once, or on the writer's thread when it
  // takes up jobs. `fn` should only wake whoever waits.
  void when_backlog_at_most(std::size_t limit, std::function<void()> fn);
  // From now on results are kept without waking anyone: their taker is going away.
  void stop_reporting();
  // Returns once every job submitted before has been written and answered, or waits.
  void wait_idle();
  // What the pending file kept of an earlier run goes ahead of every job, to be written with the
  // at-rest key now held (once a run: at the first unlock, before the network starts). Returns
  // once it is written, or waits.
  void apply_kept_changes();
  std::vector<StoreResult> take_results();

  // Closed while the store's disk is under its floor (disk_floor.hpp): the sessions read no
  // more of friends' messages then.
  std::shared_ptr<net::StoreRoom> store_room() const { return room_; }
  // The user's changes the window shows as made, submitted and not yet written or dropped.
  std::shared_ptr<const ShownChanges> shown_changes() const { return shown_; }
  // The floor's settings from now on (tests: a small disk, a quick look again).
  void use_floor(const DiskFloorSettings& settings);

  // Bytes of friends' shares that their texts waiting here hold, as the shares count them:
  // all, or one friend's (tests).
  std::size_t share_waiting();
  std::size_t share_waiting(const EndpointId& peer);
  // The jobs of `peer` and about it that wait (tests).
  std::size_t waiting_of(const EndpointId& peer);

  // Runs `f` on the writer's connection between batches (fault injection in tests).
  void with_connection(const std::function<void(storage::Connection&)>& f);
  // Runs `hook` on the writer's thread after each resend has read the outbox and before it goes
  // out (tests: a write that tries to land in between).
  void after_resend_read(std::function<void()> hook);

 private:
  void run();
  // What of `batch` waits rather than being written now; with the mutex held.
  void set_aside_waiting(std::vector<QueuedJob>& batch, const std::optional<storage::AtRestKey>& key);
  // What the store could not take and waits, and whether any write failed.
  struct BatchOutcome {
    std::vector<QueuedJob> retry;  // what waits for the next try
    bool refused = false;          // a write of the batch failed
  };
  BatchOutcome write_batch(std::vector<QueuedJob>& jobs);
  // Puts a batch's sends on the network's queue, but a chat the user deleted meanwhile, and
  // before a peer's answered hello the deletes it is still to be asked. With sends_mutex_ held.
  void send_out(std::vector<net::NetCommand>& sends);
  // The pending file beside the store's, when it has one that is not read-only.
  void open_pending_file();
  // Writes the record of `queued` that the pending file is to keep and does not yet, and tells
  // the UI of one of the user's it cannot keep. With the mutex held; on the disk once synced.
  // False when the job is dropped for it (shown as made, it may not wait unkept).
  bool keep(QueuedJob& queued, const std::optional<storage::AtRestKey>& key);
  void sync_kept();
  // Once nothing the file keeps waits any more, and the store holds the asks still to make at
  // friends' hellos, its records go.
  void clear_kept_when_written();
  // The earlier run's records, opened with the key, ahead of everything (apply_kept_changes),
  // and the asks the store holds.
  void replay_kept();
  void load_asks();
  // The asks still to make when the store does not hold them as they are now.
  std::optional<DeleteAsks> unsaved_asks();
  // Writes them into the store, durably, when it does not hold them as they are.
  void save_asks();
  // Tells the UI when a failed write leaves friends' messages `waiting` for another try, and
  // when a batch is written with none left to try again (`refused`: a write of it failed).
  void report_writes(bool waiting, bool refused);
  // Tells the UI when whether every change of the user's that waits is kept turns. With the
  // mutex held.
  void report_kept();
  // Says what the pending file keeps at the stop and what is lost. With the mutex held.
  void log_left_at_stop();
  // Looks at the disk's free space; tells the UI when it crossed the floor.
  void check_floor();
  template <class F>
  decltype(auto) with_db(F&& f);

  SharedState shared_;
  std::function<void()> results_ready_;
  std::function<void()> after_resend_read_;
  std::optional<Locked<storage::Connection>> own_db_;
  const std::shared_ptr<net::StoreRoom> room_ = std::make_shared<net::StoreRoom>();
  const std::shared_ptr<ShownChanges> shown_ = std::make_shared<ShownChanges>();
  // None for a store without a file; made on the writer's thread, then only used there.
  std::optional<DiskFloor> floor_;
  std::optional<DiskFloorSettings> floor_settings_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<QueuedJob> jobs_;
  std::vector<std::pair<std::size_t, std::function<void()>>> backlog_waiters_;
  std::vector<StoreResult> results_;
  // Jobs not written yet, in the order they came: texts held for room, and what a failed write
  // left. The room is closed for failed writes from a failure until a batch commits; while
  // `failing_` what may wait does, and at `retry_at_` it is tried again.
  WaitingJobs waiting_;
  bool failing_ = false;
  // At the stop what the pending file keeps is tried once more.
  bool last_try_ = false;
  // Asked to write the earlier run's records (apply_kept_changes), not yet taken up.
  bool replay_asked_ = false;
  // Held while the writer's sends and the user's delete requests go on the network's queue, so
  // that they keep their order, and for the two below; never while taking mutex_.
  std::mutex sends_mutex_;
  // The user's deletes not yet written, by peer and message id: a resend that read the message
  // before does not send it.
  std::multiset<std::pair<EndpointId, std::uint64_t>> unwritten_deletes_;
  // Deletes for everyone kept from an earlier run whose peer was not connected to be asked: it
  // is asked at its next hello.
  DeleteAsks ask_at_hello_;
  // Writer thread only: the files, what of them the earlier run left (until replayed), the bytes
  // friends' records take (at most a quarter of a file: the rest is the user's), the asks the
  // store holds, and records written since the last sync.
  std::optional<storage::PendingChanges> pending_;
  std::size_t left_by_earlier_run_ = 0;
  std::size_t friends_bytes_ = 0;
  DeleteAsks asks_in_store_;  // as last read or written
  bool sync_due_ = false;
  std::chrono::steady_clock::time_point retry_at_{};
  bool failure_reported_ = false;  // the UI was told writes fail, and not yet that they work
  bool kept_reported_ = true;      // what the UI was last told of the changes that wait
  bool busy_ = true;  // until the thread has its connection
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace talvex::app

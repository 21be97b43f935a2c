#pragma once
// The writes of messages (own ones, a friend's, acknowledgements, a friend's deletes) and of the
// list rows they come with (renames, accepted and arriving requests) run on a thread of their
// own with their own connection to the store, so the UI thread neither seals nor writes them.
// The jobs waiting when the thread wakes go into one transaction, at most 512 at a time; what
// the jobs answer (the own messages, the acknowledgements, an acceptance) goes out only once it
// has committed, and what they changed comes back as results, in the order the jobs came, for
// the UI to show. A friend's texts read while the store has no room wait here until it has;
// what the store could not take of friends' messages waits too, the sessions read no more of
// them, and it is tried again every few seconds until it is written.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "talvex/app/events/disk_floor.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/net/net_types.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app {

namespace store_job {
// Stored with its outbox entry, then sent; never sent when it cannot be stored.
struct Own {
  EndpointId peer;
  net::msg::Chat chat;
};
// A friend's text; `msg_id` 0 for one that is never acknowledged (and never deduplicated).
struct Incoming {
  EndpointId from;
  std::int64_t ts = 0;
  std::string body;
  std::uint64_t msg_id = 0;
  bool silent = false;
  net::Credit credit;  // its session's, back once the message is shown
};
struct Ack {
  EndpointId from;
  std::uint64_t msg_id = 0;
  net::Credit credit;
};
struct PeerDelete {
  EndpointId from;
  std::uint64_t msg_id = 0;
  net::Credit credit;
};
// The answer to a session's hello: what the outbox holds for the peer, oldest first, then word
// that it is all on the way. In line with the own messages, so that one written before it is in
// it and one written after goes after it.
struct Resend {
  EndpointId peer;
  std::uint64_t session = 0;
};
// The user's own name for the peer, who becomes a friend if not yet one.
struct Rename {
  EndpointId peer;
  std::string name;
};
// The peer's request accepted under `name`; the peer is told once it is stored.
struct Accept {
  EndpointId peer;
  std::string name;
};
// A stranger's request, kept unless the user rejected the key before.
struct Request {
  EndpointId from;
  std::string claimed_name;
};
// The request dropped and its key remembered; the peer's session is closed once that is stored.
struct Reject {
  EndpointId peer;
};
// The friend removed with its history, outbox and draft; the peer is dropped once that is stored.
// In line with the renames and acceptances asked before it, so none of them brings it back.
struct Remove {
  EndpointId peer;
};
// A conversation's draft, its settings value already sealed ("" for none).
struct Draft {
  EndpointId peer;
  std::string value;
};
// The friend the user added by hand: by id under `name`, or found under `username`, which is
// pinned on it unless another friend has it pinned. Its rejection is forgotten, and the peer is
// told once it is stored. In line with a removal asked before it, which it follows.
struct Add {
  EndpointId peer;
  std::string name;
  std::optional<std::string> username;
};
}  // namespace store_job

using StoreJob = std::variant<store_job::Own, store_job::Incoming, store_job::Ack, store_job::PeerDelete,
                              store_job::Resend, store_job::Rename, store_job::Accept, store_job::Request,
                              store_job::Reject, store_job::Remove, store_job::Draft, store_job::Add>;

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
}  // namespace stored

using StoreResult = std::variant<stored::Own, stored::Incoming, stored::Delivered, stored::PeerDeleted,
                                 stored::ListRows, stored::Added, stored::RoomLow, stored::RoomBack,
                                 stored::WritesFailing, stored::WritesBack>;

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
  // Jobs submitted and not yet taken up.
  std::size_t backlog();
  // Results not yet taken.
  std::size_t results_waiting();
  // Runs `fn` once the backlog is at most `limit`: at once, or on the writer's thread when it
  // takes up jobs. `fn` should only wake whoever waits.
  void when_backlog_at_most(std::size_t limit, std::function<void()> fn);
  // From now on results are kept without waking anyone: their taker is going away.
  void stop_reporting();
  // Returns once every job submitted before has been written and answered.
  void wait_idle();
  std::vector<StoreResult> take_results();

  // Closed while the store's disk is under its floor (disk_floor.hpp): the sessions read no
  // more of friends' messages then.
  std::shared_ptr<net::StoreRoom> store_room() const { return room_; }
  // The floor's settings from now on (tests: a small disk, a quick look again).
  void use_floor(const DiskFloorSettings& settings);

  // Bytes of friends' texts that wait in memory for room (tests).
  std::size_t texts_waiting_bytes();

  // Runs `f` on the writer's connection between batches (fault injection in tests).
  void with_connection(const std::function<void(storage::Connection&)>& f);
  // Runs `hook` on the writer's thread after each resend has read the outbox and before it goes
  // out (tests: a write that tries to land in between).
  void after_resend_read(std::function<void()> hook);

 private:
  void run();
  // What of `batch` waits rather than being written now; with the mutex held.
  void set_aside_waiting(std::vector<StoreJob>& batch);
  // What of friends' messages the store could not take, and whether any write failed.
  struct BatchOutcome {
    std::vector<StoreJob> retry;  // what waits for the next try
    bool refused = false;         // a write of the batch failed
  };
  BatchOutcome write_batch(std::vector<StoreJob>& jobs);
  // Tells the UI when a failed write leaves friends' messages `waiting` for another try, and
  // when a batch is written with none left to try again (`refused`: a write of it failed).
  void report_writes(bool waiting, bool refused);
  // Looks at the disk's free space; tells the UI when it crossed the floor.
  void check_floor();
  template <class F>
  decltype(auto) with_db(F&& f);

  SharedState shared_;
  std::function<void()> results_ready_;
  std::function<void()> after_resend_read_;
  std::optional<Locked<storage::Connection>> own_db_;
  const std::shared_ptr<net::StoreRoom> room_ = std::make_shared<net::StoreRoom>();
  // None for a store without a file; made on the writer's thread, then only used there.
  std::optional<DiskFloor> floor_;
  std::optional<DiskFloorSettings> floor_settings_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<StoreJob> jobs_;
  std::vector<std::pair<std::size_t, std::function<void()>>> backlog_waiters_;
  std::vector<StoreResult> results_;
  // Friends' messages not written yet, in the order they came: texts held for room, and what
  // a failed write left. The room is closed for failed writes while `failing_`; at `retry_at_`
  // they are tried again.
  std::vector<StoreJob> waiting_;
  bool failing_ = false;
  std::chrono::steady_clock::time_point retry_at_{};
  bool failure_reported_ = false;  // the UI was told writes fail, and not yet that they work
  bool busy_ = true;  // until the thread has its connection
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace talvex::app

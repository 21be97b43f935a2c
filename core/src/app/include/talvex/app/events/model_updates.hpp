#pragma once
// The changes to the root window's lists, gathered on the UI thread and applied at most once
// per frame: rows are changed, inserted, moved and removed in place, keyed by message or
// endpoint id, so views keep their scroll position and their delegates. Only a change of the
// whole content (another conversation, unlock, sign-out) replaces a model's rows.
//
// The writes of messages go through it to the store writer (store_writer.hpp); their rows
// show once the writer has committed them.
//
// After any sequence of changes the lists equal what a rebuild from the store shows: the
// newest 500 messages of the open conversation, oldest first; the friends by name; the
// pending requests, oldest first.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "talvex/app/events/own_sends.hpp"
#include "talvex/app/events/store_writer.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// Rows of the open conversation kept at most.
inline constexpr std::int64_t kChatWindowRows = 500;

class ModelUpdates : public QObject {
 public:
  ~ModelUpdates() override;
  // The one instance of `state`, made on its first use; it reads the store of `shared`.
  static ModelUpdates& of(ui::AppState& state, const SharedState& shared);

  // One friend's row (preview, unread count, presence, name) is to be read again.
  void contact_changed(const EndpointId& peer);
  // The friend list itself changed (added, removed, renamed): every row is read again.
  void contacts_changed();
  void requests_changed();

  // A write for the store writer; what it changed shows once it is committed. Incoming
  // messages are announced in `window` (the one given last).
  void write(StoreJob job);
  // The own messages written and not yet stored, whose texts the composer keeps meanwhile.
  OwnSends& own_sends() { return own_sends_; }
  void use_window(const WindowRef& window);
  // For the net-event pump, which hands it messages without a detour through the UI thread.
  std::shared_ptr<StoreWriter> writer() const { return writer_; }
  // Waits for every write submitted so far and gathers what they changed (sign-out, tests).
  void finish_writes();
  // Runs `f` on the writer's connection between its batches (fault injection in tests).
  void with_writer_connection(const std::function<void(storage::Connection&)>& f);

  // A message of the open conversation (`open_chat`), stored as `message`, shown under `sender`.
  void message_added(const storage::StoredMessage& message, const QString& sender);
  // The own messages with `msg_id` of the open conversation are delivered.
  void message_delivered(std::uint64_t msg_id);
  void message_removed(std::int64_t row_id);
  // Every row with `msg_id`; with `incoming_only`, only the peer's.
  void messages_removed(std::uint64_t msg_id, bool incoming_only);
  // The list goes to its end once the gathered rows are in.
  void scroll_to_end();

  // The open conversation's rows replaced at once by `messages` (oldest first), shown under
  // the given names; what was gathered for the old rows is dropped.
  void reset_conversation(const std::vector<storage::StoredMessage>& messages,
                          const QString& own_name, const QString& peer_name, std::int64_t last_read);
  void clear_conversation();
  // Every list emptied and everything gathered dropped, as at sign-out.
  void clear_all();

  // Applies everything gathered now, as the next frame would, and shows the state's deferred
  // changes (the draft) with it.
  void flush();

 private:
  ModelUpdates(ui::AppState& state, SharedState shared);

  struct Key {
    std::int64_t effective = 0;
    std::int64_t id = 0;
    std::uint64_t msg_id = 0;
    bool is_self = false;
    bool operator<(const Key& o) const { return effective != o.effective ? effective < o.effective : id < o.id; }
  };
  struct Added {
    Key key;
    ui::MessageItem row;
  };

  static Key key_of(const storage::StoredMessage& m);
  // What the writer has committed since the last call, gathered for the next frame.
  void take_written();
  void show_written(StoreResult& result);
  void drop_gathered_rows();
  void schedule();
  void apply_removals();
  void apply_delivered();
  void apply_additions();
  void keep_window();
  void apply_contacts();
  void apply_all_contacts();
  // False when the friend's row cannot be changed in place (gone, new, renamed).
  bool apply_one_contact(const EndpointId& peer);
  void apply_unread();
  void apply_requests();
  void insert_keyed(std::vector<Added> rows);

  ui::AppState& state_;
  SharedState shared_;
  QTimer timer_;
  WindowRef window_;
  std::atomic<bool> wake_posted_{false};
  std::shared_ptr<StoreWriter> writer_;
  OwnSends own_sends_;
  std::chrono::steady_clock::time_point frame_start_{};
  int changes_in_frame_ = 0;

  // The open conversation as shown: one key per model row, in the model's order.
  QString own_name_;
  QString peer_name_;
  std::vector<Key> keys_;
  bool older_in_store_ = false;

  // Gathered since the last flush.
  std::vector<Added> added_;
  std::set<std::uint64_t> delivered_;
  std::set<std::int64_t> removed_rows_;
  std::vector<std::pair<std::uint64_t, bool>> removed_msgs_;
  bool scroll_ = false;
  bool all_contacts_ = false;
  std::set<EndpointId> contacts_;
  bool requests_ = false;
};

enum class ChangedLists { contacts, requests, contacts_and_requests };

// For user actions, whose result shows before they return: the lists read again and every
// gathered change applied now.
void show_list_changes(ui::AppState& state, const SharedState& shared, ChangedLists lists);

}  // namespace talvex::app

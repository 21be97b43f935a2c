#pragma once
// The changes to the root window's lists, gathered on the UI thread and applied in batches: the
// first few of a frame at once, later ones together at the frame's end. Rows are changed,
// inserted, moved and removed in place, keyed by message or endpoint id, so views keep their
// scroll position and their delegates. Only a change of the whole content (another
// conversation, unlock, sign-out) replaces a model's rows.
//
// The writes of messages and of list rows go through it to the store writer
// (store_writer.hpp); their rows show once the writer has committed them, but a rename, a
// removal and a chat marked read show at once (shown_changes.hpp), also while writes fail.
// The rows it shows are read by the store reader (store_reader.hpp): the UI thread asks for
// them and puts them in place when they come, and runs no query of its own for them.
//
// After any sequence of changes the lists equal what a rebuild from the store shows: the
// newest 500 messages of the open conversation, oldest first (the newest 16 first when it
// opens, the rest a frame or two later); the friends by name; the pending requests, oldest
// first.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "talvex/app/events/drafts.hpp"
#include "talvex/app/events/own_sends.hpp"
#include "talvex/app/events/placed_rows.hpp"
#include "talvex/app/events/store_reader.hpp"
#include "talvex/app/events/store_writer.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// Rows of the open conversation kept at most.
inline constexpr std::int64_t kChatWindowRows = 500;
// An opening conversation fills its view from the end, kOpeningRows bubbles (about 2 ms each)
// per frame, until the view is full. The older rows up to the window follow at once, above the
// view, where the list creates their bubbles a slice per frame.
inline constexpr std::int64_t kOpeningRows = 2;
// A bubble's least height, with a margin: the view's height over it is more rows than it shows.
inline constexpr double kFillingRowHeight = 40;

class ModelUpdates : public QObject {
 public:
  ~ModelUpdates() override;
  // The one instance of `state`, made on its first use; it reads the store of `shared`.
  static ModelUpdates& of(ui::AppState& state, const SharedState& shared);

  // One friend's row (preview, unread count, presence, name) is to be read again; it may be
  // new, gone or in another place.
  void contact_changed(const EndpointId& peer);
  // Every row is read again (unlock).
  void contacts_changed();
  // One key's request is to be read again: new, changed or gone.
  void request_changed(const EndpointId& peer);
  void requests_changed();

  // A write for the store writer; what it changed shows once it is committed. Incoming
  // messages are announced in `window` (the one given last).
  void write(StoreJob job);
  // The own messages written and not yet stored, whose texts the composer keeps meanwhile.
  OwnSends& own_sends() { return own_sends_; }
  // The conversations' saved drafts.
  Drafts& drafts() { return drafts_; }
  void use_window(const WindowRef& window);
  // For the net-event pump, which hands it messages without a detour through the UI thread.
  std::shared_ptr<StoreWriter> writer() const { return writer_; }
  // Waits for every write submitted so far and gathers what they changed (sign-out, tests).
  void finish_writes();
  // The changes an earlier run kept while writes failed, written (or waiting) before anything
  // else: at the unlock, before the network starts (store_writer.hpp).
  void apply_kept_changes();
  // What the writer has committed and the UI thread has not yet shown.
  std::size_t waiting_for_ui();
  // Waits until every write and read asked so far, and what they asked in turn, is done and
  // shown (tests; the UI thread never waits on the store).
  void settle();
  // Runs `f` on the writer's connection between its batches (fault injection in tests).
  void with_writer_connection(const std::function<void(storage::Connection&)>& f);
  // Runs `watcher` with each result of the writer once it is shown: the benchmark learns from
  // it that its outbox is empty, without a query.
  void watch_written(std::function<void(const StoreResult&)> watcher);

  // A message of the open conversation (`open_chat`), stored as `message`, shown under `sender`.
  void message_added(const storage::StoredMessage& message, const QString& sender);
  // The own messages with `msg_id` of the open conversation are delivered.
  void message_delivered(std::uint64_t msg_id);
  void message_removed(std::int64_t row_id);
  // Every row with `msg_id`; with `incoming_only`, only the peer's.
  void messages_removed(std::uint64_t msg_id, bool incoming_only);
  // A row with `msg_id` is shown, or gathered to be.
  bool shows_message(std::uint64_t msg_id) const;
  // The list goes to its end once the gathered rows are in.
  void scroll_to_end();
  // The notice in the window of a message from `peer`, whose chat is not open. The newest of a
  // frame shows with the frame's changes: a flood lays the notice out once a frame, not once a
  // message.
  void announce(const EndpointId& peer, QString name, QString preview);

  // The conversation with `peer` (now `open_chat`) replaces the open one once its newest page
  // is read, the first message newer than its last reading marked; it is marked read now. What
  // was gathered for the old rows is dropped; what comes meanwhile shows on the new page.
  void open_conversation(const EndpointId& peer);
  void clear_conversation();
  // Every list emptied and everything gathered dropped, as at sign-out.
  void clear_all();

  // Applies everything gathered now, as the next frame would, and shows the state's deferred
  // changes (the draft) with it.
  void flush();

 private:
  ModelUpdates(ui::AppState& state, SharedState shared);

  using Key = MessageKey;
  using Added = PagedMessage;

  static Key key_of(const storage::StoredMessage& m);
  // What the writer has committed, gathered for the next frame a slice (kUiSlice) at a time; the
  // rest on the next turn of the loop. With Slice::all, everything at once (sign-out, tests).
  enum class Slice { one, all };
  void take_written(Slice slice = Slice::one);
  void show_written(StoreResult& result);
  // What the reader has answered since the last call, for the next frame.
  void take_read();
  void ask(ReadJob job);
  void ask_for_rows();
  void show_read(ReadResult& result);
  void show_page(read_result::Page& page);
  // The rows before the first shown, up to the window. With `hold`, the conversation's changes
  // wait for them (rows removed: the window is refilled before it changes again); with
  // `last_read`, its first unread message in them is marked.
  void ask_older_rows(bool hold, std::optional<std::int64_t> last_read = std::nullopt);
  // The rows the lists' resets left for the next frames, and showing a frame's share of them.
  bool has_tails() const;
  void show_tail_steps();
  // The opening conversation's next older rows while its first view fills.
  void fill_first_view();
  // More rows than a view of the content's height shows.
  std::int64_t rows_in_view() const;
  // The first unread mark is on a row of `page` (older than the shown ones): none above.
  void move_unread_mark(const std::vector<Added>& page);
  // `peer`'s row, and with `with_request` its request, read again with the changes that wait.
  void show_rows_of(const EndpointId& peer, bool with_request);
  void show_contact(const EndpointId& peer, std::optional<PlacedContact> placed);
  void show_all_contacts(read_result::ContactList& list);
  // `unread_total`, and whether a chat in it is counted only up to the store's cap.
  void show_unread_total();
  void show_request(const EndpointId& peer, std::optional<PlacedRequest> placed);
  void show_all_requests(read_result::RequestList& list);
  void show_selected_contact();
  // The conversation's name as the sidebar shows it; its short id when it has no row.
  QString conversation_name(const EndpointId& peer) const;
  void drop_gathered_rows();
  enum class Counted { no, yes };
  void schedule(Counted counted = Counted::yes);
  void apply_removals();
  void apply_delivered();
  void apply_additions();
  void keep_window();
  void show_notice();
  void insert_keyed(std::vector<Added> rows);

  ui::AppState& state_;
  SharedState shared_;
  QTimer timer_;
  WindowRef window_;
  std::atomic<bool> wake_posted_{false};
  std::shared_ptr<StoreWriter> writer_;
  std::uint64_t writes_asked_ = 0;  // jobs written through write(), for settle()
  std::deque<StoreResult> written_;
  OwnSends own_sends_;
  Drafts drafts_;
  std::function<void(const StoreResult&)> written_watcher_;
  std::atomic<bool> read_wake_posted_{false};
  std::unique_ptr<StoreReader> reader_;
  // A sign-out starts another session; what the reader answers for an older one is dropped.
  std::uint64_t session_ = 1;
  int reads_in_flight_ = 0;
  std::vector<ReadResult> answers_;
  std::chrono::steady_clock::time_point frame_start_{};
  int changes_in_frame_ = 0;

  // The open conversation as shown: one key per model row, in the model's order.
  QString own_name_;
  QString peer_name_;
  std::vector<Key> keys_;
  bool older_in_store_ = false;
  // While the opening conversation's first view fills: the reading its rows are marked against.
  struct FirstView {
    std::optional<std::int64_t> last_read;
  };
  std::optional<FirstView> filling_;
  bool first_view_grew_ = false;
  // The page asked last; while it is out, what changes the conversation waits for it.
  std::uint64_t page_ticket_ = 0;
  bool page_pending_ = false;
  // The reading the page of older rows out now is marked against; a page asked in its place is
  // marked against it too.
  std::optional<std::int64_t> marking_;

  // The lists as shown: each row's place, and each friend's and request's place by key.
  PlacedRows<ContactPlace, ui::ContactItem> contacts_shown_;
  PlacedRows<ContactPlace, ui::ContactItem> unread_shown_;
  PlacedRows<RequestPlace, ui::RequestItem> requests_shown_;
  std::map<EndpointId, ContactPlace> contact_places_;
  std::map<EndpointId, RequestPlace> request_places_;
  std::int64_t unread_total_ = 0;
  std::int64_t chats_at_cap_ = 0;  // of the shown rows, those whose unread count is at the cap
  struct Notice {
    EndpointId peer;
    QString name;
    QString preview;
  };
  std::optional<Notice> notice_;

  // Gathered since the last flush.
  std::vector<Added> added_;
  std::set<std::uint64_t> delivered_;
  std::set<std::int64_t> removed_rows_;
  std::vector<std::pair<std::uint64_t, bool>> removed_msgs_;
  bool scroll_ = false;
  bool all_contacts_ = false;
  std::set<EndpointId> contacts_;
  bool all_requests_ = false;
  std::set<EndpointId> requests_;
};

enum class ChangedLists { contacts, requests, contacts_and_requests };

// For user actions: the lists read again (whole, at unlock) or one key's rows, and every
// gathered change applied now; the rows read show as soon as they come.
void show_list_changes(ui::AppState& state, const SharedState& shared, ChangedLists lists);
void show_list_changes(ui::AppState& state, const SharedState& shared, ChangedLists lists, const EndpointId& peer);

}  // namespace talvex::app

#include "talvex/app/events/model_updates.hpp"

#include <algorithm>
#include <limits>

#include "talvex/app/events/added_friend.hpp"
#include "talvex/app/events/disk_notice.hpp"
#include "talvex/app/events/incoming.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/events/ui_slice.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/app/text_shortening.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/log.hpp"
#include "talvex/overload.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app {
namespace {

constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr int kChangesAtOnce = 8;
constexpr const char* kObjectName = "talvex_model_updates";

int clamp_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

QString contact_key(const ui::ContactItem& row) { return row.endpoint_id; }
QString request_key(const ui::RequestItem& row) { return row.endpoint_id; }

}  // namespace

ModelUpdates& ModelUpdates::of(ui::AppState& state, const SharedState& shared) {
  if (auto* found = state.findChild<ModelUpdates*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly)) {
    return *found;
  }
  return *new ModelUpdates(state, shared);
}

ModelUpdates::ModelUpdates(ui::AppState& state, SharedState shared)
    : QObject(&state), state_(state), shared_(std::move(shared)),
      drafts_(state, shared_, own_sends_, [this](StoreJob job) { write(std::move(job)); },
              [this](const EndpointId& peer) { return writer_->shown_changes()->draft_of(peer); }) {
  setObjectName(QLatin1String(kObjectName));
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ModelUpdates::flush);
  // One wake-up on the UI thread for however many batches finish before it runs.
  writer_ = std::make_shared<StoreWriter>(shared_, [this] {
    if (wake_posted_.exchange(true)) return;
    post_to(this, [this] { take_written(); });
  });
  reader_ = std::make_unique<StoreReader>(shared_, writer_->shown_changes(), [this] {
    if (read_wake_posted_.exchange(true)) return;
    post_to(this, [this] { take_read(); });
  });
}

// A few changes are applied on the next turn of the event loop, so that a lone message shows
// at once; past that, a frame's changes wait for the frame's end and go in together. A read's
// answer ends a change counted when its rows were asked for and is not counted again: counted,
// a message and its friend row's answer filled the few places, and the next message's
// acknowledgement waited for the frame's end.
void ModelUpdates::schedule(Counted counted) {
  const auto now = std::chrono::steady_clock::now();
  if (now - frame_start_ >= kFrame) {
    frame_start_ = now;
    changes_in_frame_ = 0;
  }
  const bool frame_full = changes_in_frame_ >= kChangesAtOnce;
  if (counted == Counted::yes) ++changes_in_frame_;
  if (timer_.isActive()) return;
  const auto wait = frame_full ? std::chrono::ceil<std::chrono::milliseconds>(frame_start_ + kFrame - now)
                               : std::chrono::milliseconds(0);
  timer_.start(wait);
}

void ModelUpdates::contact_changed(const EndpointId& peer) {
  contacts_.insert(peer);
  schedule();
}

void ModelUpdates::contacts_changed() {
  all_contacts_ = true;
  schedule();
}

void ModelUpdates::request_changed(const EndpointId& peer) {
  requests_.insert(peer);
  schedule();
}

void ModelUpdates::requests_changed() {
  all_requests_ = true;
  schedule();
}

// The pump may hold the writer a little longer; it no longer reports here. The reader ends
// with this object, once the read it is on is done.
ModelUpdates::~ModelUpdates() {
  writer_->stop_reporting();
  reader_->stop_reporting();
}

void ModelUpdates::write(StoreJob job) {
  ++writes_asked_;
  const auto rule = wait_rule(job);
  const bool removal = std::holds_alternative<store_job::Remove>(job);
  writer_->submit(std::move(job));
  // Shown as made at once, whether writes work or wait.
  if (rule.shown_before_written) show_rows_of(rule.peer, removal);
}

void ModelUpdates::show_rows_of(const EndpointId& peer, bool with_request) {
  contact_changed(peer);
  if (with_request) request_changed(peer);
}

void ModelUpdates::use_window(const WindowRef& window) { window_ = window; }

void ModelUpdates::finish_writes() {
  writer_->wait_idle();
  take_written(Slice::all);
}

void ModelUpdates::apply_kept_changes() {
  writer_->apply_kept_changes();
  take_written(Slice::all);
}

std::size_t ModelUpdates::waiting_for_ui() { return writer_->results_waiting() + written_.size(); }

void ModelUpdates::settle() {
  for (;;) {
    const auto asked = writes_asked_;
    writer_->wait_idle();
    take_written(Slice::all);
    flush();
    // What showing them wrote (a chat marked read as it is opened) is waited for too.
    if (writes_asked_ != asked) continue;
    if (reads_in_flight_ == 0 && !has_tails()) return;
    reader_->wait_idle();
    take_read();
  }
}

void ModelUpdates::with_writer_connection(const std::function<void(storage::Connection&)>& f) {
  writer_->with_connection(f);
}

void ModelUpdates::watch_written(std::function<void(const StoreResult&)> watcher) {
  written_watcher_ = std::move(watcher);
}

void ModelUpdates::take_written(Slice slice) {
  wake_posted_ = false;
  for (auto& result : writer_->take_results()) written_.push_back(std::move(result));
  const auto end = std::chrono::steady_clock::now() + kUiSlice;
  while (!written_.empty()) {
    if (slice == Slice::one && std::chrono::steady_clock::now() >= end) {
      if (!wake_posted_.exchange(true)) post_to(this, [this] { take_written(); });
      return;
    }
    show_written(written_.front());
    if (written_watcher_) written_watcher_(written_.front());
    // With it goes its credit: a friend's session that waited for room reads on.
    written_.pop_front();
  }
}

void ModelUpdates::ask(ReadJob job) {
  ++reads_in_flight_;
  reader_->submit(ReadRequest{session_, std::move(job)});
}

void ModelUpdates::take_read() {
  read_wake_posted_ = false;
  auto answers = reader_->take_answers();
  if (answers.empty()) return;
  for (auto& a : answers) {
    --reads_in_flight_;
    if (a.session == session_) answers_.push_back(std::move(a.result));
  }
  schedule(Counted::no);
}

void ModelUpdates::show_written(StoreResult& result) {
  const auto open = shared_.open_chat->get();
  const auto is_open = [&](const EndpointId& peer) { return open && *open == peer; };
  std::visit(Overload{
                 [&](stored::Own& own) {
                   const auto peer = own.message.channel_id;
                   const bool kept = own.message.id >= 0;
                   // A text that comes back goes to its own conversation: the composer when it is
                   // open, else its saved draft, which only then is looked up.
                   const bool here = is_open(peer);
                   const QString text = here ? state_.draft_text() : kept ? QString() : drafts_.of(peer);
                   if (auto shown = own_sends_.settle(own.message.msg_id, kept, here, text)) {
                     if (here) {
                       state_.set_draft_text(*shown);
                     } else {
                       drafts_.keep(peer, *shown);
                     }
                   }
                   if (!kept) {
                     const QString why = own.disk_full ? QStringLiteral("the disk is full")
                                                       : QStringLiteral("the message could not be saved");
                     state_.set_toast_text(here ? QStringLiteral("Not sent: ") + why
                                                : QStringLiteral("Not sent to %1: ").arg(conversation_name(peer)) + why);
                     return;
                   }
                   if (here) {
                     message_added(own.message, state_.own_nickname());
                     scroll_to_end();
                   }
                   contact_changed(peer);
                 },
                 [&](stored::Incoming& incoming) { show_incoming(window_, state_, shared_, incoming); },
                 [&](stored::Delivered& delivered) {
                   if (is_open(delivered.peer)) message_delivered(delivered.msg_id);
                 },
                 [&](stored::PeerDeleted& deleted) {
                   if (is_open(deleted.peer)) messages_removed(deleted.msg_id, true);
                   contact_changed(deleted.peer);
                 },
                 [&](stored::ListRows& rows) {
                   if (rows.contact) contact_changed(rows.peer);
                   if (rows.request) request_changed(rows.peer);
                 },
                 [&](stored::Added& added) {
                   show_added_friend(state_, added);
                   if (added.conflict || added.failure) return;
                   contact_changed(added.peer);
                   request_changed(added.peer);
                 },
                 [&](stored::RoomLow&) { show_room_low(window_, state_); },
                 [&](stored::RoomBack&) { show_room_back(state_); },
                 [&](stored::WritesFailing&) { show_writes_failing(window_, state_); },
                 [&](stored::WritesBack&) { show_writes_back(state_); },
                 [&](stored::NotKept& lost) {
                   const QString name = lost.name && !lost.name->empty() ? qs(*lost.name) : conversation_name(lost.peer);
                   show_not_kept(state_, lost.change, name);
                   // Dropped: its rows go back to what the store holds.
                   if (wait_rule(lost.change).shown_before_written) {
                     show_rows_of(lost.peer, std::holds_alternative<store_job::Remove>(lost.change));
                   }
                 },
                 [&](stored::ChangesKept& kept) { state_.set_changes_kept(kept.kept); },
             },
             result);
}

void ModelUpdates::message_added(const storage::StoredMessage& message, const QString& sender) {
  added_.push_back(Added{key_of(message),
                         message_row(message, sender, sender, false)});
  schedule();
}

// A change applies to the rows there are when it comes: to the gathered rows at once, to the
// model's rows with the next frame (a row gathered later is newer than the change).
void ModelUpdates::message_delivered(std::uint64_t msg_id) {
  for (auto& a : added_) {
    if (a.key.is_self && a.key.msg_id == msg_id) a.row.delivered = true;
  }
  delivered_.insert(msg_id);
  schedule();
}

void ModelUpdates::message_removed(std::int64_t row_id) {
  std::erase_if(added_, [&](const Added& a) { return a.key.id == row_id; });
  removed_rows_.insert(row_id);
  schedule();
}

void ModelUpdates::messages_removed(std::uint64_t msg_id, bool incoming_only) {
  std::erase_if(added_, [&](const Added& a) { return a.key.msg_id == msg_id && (!incoming_only || !a.key.is_self); });
  removed_msgs_.emplace_back(msg_id, incoming_only);
  schedule();
}

bool ModelUpdates::shows_message(std::uint64_t msg_id) const {
  const auto of = [&](const Key& key) { return key.msg_id == msg_id; };
  return std::any_of(keys_.begin(), keys_.end(), of) ||
         std::any_of(added_.begin(), added_.end(), [&](const Added& a) { return of(a.key); });
}

void ModelUpdates::scroll_to_end() {
  scroll_ = true;
  schedule();
}

void ModelUpdates::announce(const EndpointId& peer, QString name, QString preview) {
  notice_ = Notice{peer, std::move(name), std::move(preview)};
  schedule(Counted::no);
}

// Peer last: the notice appears once its texts are in.
void ModelUpdates::show_notice() {
  if (!notice_) return;
  const Notice notice = *std::exchange(notice_, std::nullopt);
  const auto open = shared_.open_chat->get();
  if (open && *open == notice.peer) return;
  state_.set_message_banner_name(notice.name);
  state_.set_message_banner_preview(notice.preview);
  state_.set_message_banner_peer(qs(storage::endpoint_id_text(notice.peer)));
}

void ModelUpdates::open_conversation(const EndpointId& peer) {
  drop_gathered_rows();
  filling_.reset();
  marking_.reset();
  scroll_ = false;
  page_pending_ = true;
  read_job::Page page;
  page.ticket = ++page_ticket_;
  page.peer = peer;
  page.opening = true;
  page.limit = kOpeningRows;
  page.own_name = state_.own_nickname();
  ask(std::move(page));
}

void ModelUpdates::show_page(read_result::Page& page) {
  // Read up to what the page holds, shown or not: in line with the writes, it is tried again if
  // they fail, and the texts stored meanwhile stay unread.
  if (page.job.opening && page.read) write(store_job::MarkRead{page.job.peer, page.read_at});
  if (page.job.ticket != page_ticket_) return;
  page_pending_ = false;
  marking_.reset();
  if (page.job.opening) {
    // What was gathered meanwhile is newer than the page or in it, and goes on top of it.
    own_name_ = page.job.own_name;
    peer_name_ = page.peer_name;
    keys_.clear();
    std::vector<ui::MessageItem> rows;
    rows.reserve(page.rows.size());
    for (auto& m : page.rows) {
      keys_.push_back(m.key);
      rows.push_back(std::move(m.row));
    }
    older_in_store_ = static_cast<std::int64_t>(keys_.size()) >= page.job.limit;
    state_.chat_messages_model().set_rows(std::move(rows));
    // What changes meanwhile shows at once; the older rows go above it, marked against the
    // same reading.
    filling_ = FirstView{page.last_read};
    first_view_grew_ = true;
    fill_first_view();
    return;
  }
  if (!page.read) {
    filling_.reset();
    return;
  }
  if (static_cast<std::int64_t>(page.rows.size()) < page.job.limit) older_in_store_ = false;
  move_unread_mark(page.rows);
  // A row still gathered for insertion is not shown twice.
  std::erase_if(page.rows, [&](const Added& m) {
    return std::any_of(added_.begin(), added_.end(), [&](const Added& a) { return a.key.id == m.key.id; });
  });
  insert_keyed(std::move(page.rows));
  if (filling_) {
    first_view_grew_ = true;
    // The view fills from its end: the rows shown so far stay at the bottom.
    if (state_.messages_at_bottom()) scroll_ = true;
    fill_first_view();
  }
}

void ModelUpdates::fill_first_view() {
  const auto last_read = filling_->last_read;
  if (static_cast<std::int64_t>(keys_.size()) >= rows_in_view() || !older_in_store_) filling_.reset();
  ask_older_rows(false, last_read);
}

std::int64_t ModelUpdates::rows_in_view() const {
  return std::max(2 * kOpeningRows, static_cast<std::int64_t>(state_.content_height() / kFillingRowHeight) + 1);
}

ModelUpdates::Key ModelUpdates::key_of(const storage::StoredMessage& m) {
  return Key{storage::effective_ts(m), m.id, m.msg_id, m.is_self};
}

// What was gathered for the rows there are: gone with them.
void ModelUpdates::drop_gathered_rows() {
  added_.clear();
  delivered_.clear();
  removed_rows_.clear();
  removed_msgs_.clear();
}

void ModelUpdates::clear_conversation() {
  drop_gathered_rows();
  keys_.clear();
  older_in_store_ = false;
  filling_.reset();
  page_pending_ = false;
  marking_.reset();
  ++page_ticket_;
  state_.chat_messages_model().set_rows({});
}

void ModelUpdates::clear_all() {
  clear_conversation();
  own_sends_.clear();
  drafts_.clear();
  notice_.reset();
  ++session_;
  answers_.clear();
  all_contacts_ = false;
  contacts_.clear();
  all_requests_ = false;
  requests_.clear();
  scroll_ = false;
  timer_.stop();
  contacts_shown_.clear(state_.contacts_model());
  unread_shown_.clear(state_.unread_chats_model());
  requests_shown_.clear(state_.contact_requests_model());
  contact_places_.clear();
  request_places_.clear();
  unread_total_ = 0;
  chats_at_cap_ = 0;
  show_unread_total();
}

void ModelUpdates::flush() {
  // What a list's reset left for this frame goes in before anything changes the list.
  show_tail_steps();
  take_written();
  timer_.stop();
  // A flush of many rows means a stream: the next frame counts from the end of this one,
  // however long it took, and gathers a frame's changes again instead of showing them one by
  // one as the first changes of a quiet frame are.
  const bool streaming = added_.size() + delivered_.size() + removed_rows_.size() + removed_msgs_.size() >
                         static_cast<std::size_t>(kChangesAtOnce);
  for (auto& answer : std::exchange(answers_, {})) show_read(answer);
  ask_for_rows();
  // While a page is out, the conversation's changes wait for it.
  if (!page_pending_) {
    apply_removals();
    apply_delivered();
    apply_additions();
    keep_window();
  }
  if (!page_pending_ && std::exchange(scroll_, false)) {
    const int tick = state_.scroll_to_end_tick();
    state_.set_scroll_to_end_tick(tick == std::numeric_limits<int>::max() ? tick : tick + 1);
  }
  show_notice();
  // The draft's changes show with the frame's list changes; they never ask for a flush of
  // their own, which would count against the frame's changes.
  state_.show_deferred_changes();
  // A slice of the opening conversation's first view, or a list's first rows, is one frame's
  // work: the next slice, or the list's other rows, wait for the frame's end.
  const bool tails_left = has_tails();
  if (streaming || std::exchange(first_view_grew_, false) || tails_left) {
    frame_start_ = std::chrono::steady_clock::now();
    changes_in_frame_ = kChangesAtOnce;
    // What this flush asked for on its way (a row shown as made) waits for the frame's end too.
    if (timer_.isActive()) timer_.start(kFrame);
  }
  if (tails_left) schedule(Counted::no);
}

bool ModelUpdates::has_tails() const {
  return contacts_shown_.has_tail(state_.contacts_model()) || unread_shown_.has_tail(state_.unread_chats_model()) ||
         requests_shown_.has_tail(state_.contact_requests_model());
}

void ModelUpdates::show_tail_steps() {
  const auto view_rows = static_cast<std::size_t>(rows_in_view());
  contacts_shown_.show_tail_step(state_.contacts_model(), view_rows);
  unread_shown_.show_tail_step(state_.unread_chats_model(), view_rows);
  requests_shown_.show_tail_step(state_.contact_requests_model(), view_rows);
}

void ModelUpdates::apply_removals() {
  if (removed_rows_.empty() && removed_msgs_.empty()) return;
  auto gone = [&](const Key& key) {
    if (removed_rows_.count(key.id)) return true;
    for (const auto& [msg_id, incoming_only] : removed_msgs_) {
      if (msg_id == key.msg_id && (!incoming_only || !key.is_self)) return true;
    }
    return false;
  };
  auto& model = state_.chat_messages_model();
  bool removed_any = false;
  for (int i = static_cast<int>(keys_.size()) - 1; i >= 0;) {
    if (!gone(keys_[static_cast<std::size_t>(i)])) {
      --i;
      continue;
    }
    const int last = i;
    while (i >= 0 && gone(keys_[static_cast<std::size_t>(i)])) --i;
    model.remove_rows(i + 1, last - i);
    keys_.erase(keys_.begin() + (i + 1), keys_.begin() + (last + 1));
    removed_any = true;
  }
  removed_rows_.clear();
  removed_msgs_.clear();
  // The window stays full: older rows of the store move up into the freed places.
  if (removed_any) ask_older_rows(true);
}

void ModelUpdates::move_unread_mark(const std::vector<Added>& page) {
  if (std::none_of(page.begin(), page.end(), [](const Added& m) { return m.row.first_unread; })) return;
  auto& model = state_.chat_messages_model();
  for (int i = 0; i < model.rowCount(); ++i) {
    if (model.rows()[static_cast<std::size_t>(i)].first_unread) {
      model.change_rows(i, i, [](ui::MessageItem& row, int) { row.first_unread = false; });
    }
  }
}

void ModelUpdates::ask_older_rows(bool hold, std::optional<std::int64_t> last_read) {
  const auto peer = shared_.open_chat->get();
  if (!older_in_store_ || !peer) return;
  std::int64_t wanted = kChatWindowRows - static_cast<std::int64_t>(keys_.size()) -
                       static_cast<std::int64_t>(added_.size());
  if (filling_) wanted = std::min(wanted, kOpeningRows);
  if (wanted <= 0) return;
  read_job::Page page;
  page.ticket = ++page_ticket_;
  page.peer = *peer;
  if (!keys_.empty()) page.before = keys_.front();
  page.limit = wanted;
  page.own_name = own_name_;
  page.peer_name = peer_name_;
  // A page that replaces one still out holds its rows, and marks them as that one would have.
  if (!last_read) last_read = marking_;
  marking_ = last_read;
  page.last_read = last_read;
  page_pending_ = hold;
  ask(std::move(page));
}

void ModelUpdates::apply_delivered() {
  if (delivered_.empty()) return;
  // Acknowledgements come for recent rows: searched from the newest, changed as one range.
  int first = std::numeric_limits<int>::max();
  int last = -1;
  auto& rows = state_.chat_messages_model().rows();
  for (int i = static_cast<int>(keys_.size()) - 1; i >= 0; --i) {
    const auto& key = keys_[static_cast<std::size_t>(i)];
    if (!key.is_self || !delivered_.count(key.msg_id) || rows[static_cast<std::size_t>(i)].delivered) continue;
    first = std::min(first, i);
    last = std::max(last, i);
  }
  if (last >= 0) {
    state_.chat_messages_model().change_rows(first, last, [&](ui::MessageItem& row, int i) {
      const auto& key = keys_[static_cast<std::size_t>(i)];
      if (key.is_self && delivered_.count(key.msg_id)) row.delivered = true;
    });
  }
  delivered_.clear();
}

void ModelUpdates::apply_additions() {
  if (added_.empty()) return;
  insert_keyed(std::exchange(added_, {}));
}

// Inserts rows at their places in the conversation's order; rows that follow one another go
// in as one insertion, which for new messages is the one at the end.
void ModelUpdates::insert_keyed(std::vector<Added> rows) {
  if (rows.empty()) return;
  std::stable_sort(rows.begin(), rows.end(), [](const Added& a, const Added& b) { return a.key < b.key; });
  // A row the conversation already has (read with it when it opened) is not shown twice.
  std::erase_if(rows, [&](const Added& a) { return std::binary_search(keys_.begin(), keys_.end(), a.key); });
  auto& model = state_.chat_messages_model();
  std::size_t i = 0;
  while (i < rows.size()) {
    const auto at = std::upper_bound(keys_.begin(), keys_.end(), rows[i].key) - keys_.begin();
    std::size_t end = i + 1;
    // The run that fits before the same existing row.
    const bool at_end = at == static_cast<std::ptrdiff_t>(keys_.size());
    while (end < rows.size() && (at_end || rows[end].key < keys_[static_cast<std::size_t>(at)])) ++end;
    std::vector<ui::MessageItem> run;
    std::vector<Key> run_keys;
    for (std::size_t k = i; k < end; ++k) {
      run.push_back(std::move(rows[k].row));
      run_keys.push_back(rows[k].key);
    }
    keys_.insert(keys_.begin() + at, run_keys.begin(), run_keys.end());
    model.insert_rows(static_cast<int>(at), std::move(run));
    i = end;
  }
}

void ModelUpdates::keep_window() {
  const auto excess = static_cast<std::int64_t>(keys_.size()) - kChatWindowRows;
  if (excess <= 0) return;
  state_.chat_messages_model().remove_rows(0, static_cast<int>(excess));
  keys_.erase(keys_.begin(), keys_.begin() + excess);
  older_in_store_ = true;
}

void ModelUpdates::ask_for_rows() {
  if (std::exchange(all_contacts_, false)) {
    contacts_.clear();
    ask(read_job::AllContacts{});
  } else if (!contacts_.empty()) {
    const auto peers = std::exchange(contacts_, {});
    ask(read_job::Contacts{{peers.begin(), peers.end()}});
  }
  // More changed than the list holds (a store from before the bound, cut to it): the list read
  // anew and synced in one pass, rather than each of those rows looked up and removed alone.
  if (std::exchange(all_requests_, false) || requests_.size() > storage::kPendingRequestsKept) {
    requests_.clear();
    ask(read_job::AllRequests{});
  } else if (!requests_.empty()) {
    const auto peers = std::exchange(requests_, {});
    ask(read_job::Requests{{peers.begin(), peers.end()}});
  }
}

void ModelUpdates::show_read(ReadResult& result) {
  std::visit(Overload{
                 [&](read_result::Contacts& r) {
                   for (auto& [peer, placed] : r.rows) show_contact(peer, std::move(placed));
                   show_selected_contact();
                 },
                 [&](read_result::AllContacts& r) {
                   if (!r.list) return;
                   show_all_contacts(*r.list);
                   show_selected_contact();
                 },
                 [&](read_result::Requests& r) {
                   for (auto& [peer, placed] : r.rows) show_request(peer, std::move(placed));
                 },
                 [&](read_result::AllRequests& r) {
                   if (r.list) show_all_requests(*r.list);
                 },
                 [&](read_result::Page& r) { show_page(r); },
             },
             result);
}

// The friend's row in the sidebar and, with unread messages, in the unread chats; `contact_order`
// follows the sidebar's rows.
void ModelUpdates::show_contact(const EndpointId& peer, std::optional<PlacedContact> placed) {
  std::optional<ContactPlace> old;
  if (auto it = contact_places_.find(peer); it != contact_places_.end()) old = it->second;
  auto& contacts = state_.contacts_model();
  if (old) {
    const int at = contacts_shown_.find(*old);
    if (at >= 0) {
      const int unread = contacts.rows()[static_cast<std::size_t>(at)].unread;
      unread_total_ -= std::max(unread, 0);
      if (storage::unread_at_cap(unread)) --chats_at_cap_;
    }
  }
  RowChange change;
  if (!placed) {
    if (!old) return;
    change.from = contacts_shown_.remove(contacts, *old);
    unread_shown_.remove(state_.unread_chats_model(), *old);
    contact_places_.erase(peer);
  } else {
    const int unread = placed->row.unread;
    unread_total_ += std::max(unread, 0);
    if (storage::unread_at_cap(unread)) ++chats_at_cap_;
    if (unread > 0) {
      unread_shown_.put(state_.unread_chats_model(), old, placed->place, placed->row);
    } else if (old) {
      unread_shown_.remove(state_.unread_chats_model(), *old);
    }
    contact_places_[peer] = placed->place;
    change = contacts_shown_.put(contacts, old, placed->place, std::move(placed->row));
  }
  shared_.contact_order->with([&](std::vector<EndpointId>& order) {
    if (change.from >= 0 && change.from < static_cast<int>(order.size())) order.erase(order.begin() + change.from);
    if (change.to >= 0) order.insert(order.begin() + std::min<std::ptrdiff_t>(change.to, order.size()), peer);
  });
  show_unread_total();
}

// What the reader prepared is taken over as it is, with no work per row.
void ModelUpdates::show_all_contacts(read_result::ContactList& list) {
  shared_.contact_order->with([&](std::vector<EndpointId>& order) { order.swap(list.order); });
  contact_places_.swap(list.place_of);
  unread_total_ = list.unread_total;
  chats_at_cap_ = list.chats_at_cap;
  contacts_shown_.replace(state_.contacts_model(), std::move(list.contacts.places), std::move(list.contacts.rows),
                          contact_key);
  unread_shown_.replace(state_.unread_chats_model(), std::move(list.unread.places), std::move(list.unread.rows),
                        contact_key);
  show_unread_total();
}

void ModelUpdates::show_unread_total() {
  state_.set_unread_total(clamp_int(unread_total_));
  state_.set_unread_capped(chats_at_cap_ > 0);
}

void ModelUpdates::show_selected_contact() {
  const auto open = shared_.open_chat->get();
  if (!open) return;
  const auto it = contact_places_.find(*open);
  state_.set_selected_contact(it == contact_places_.end() ? -1 : contacts_shown_.find(it->second));
}

QString ModelUpdates::conversation_name(const EndpointId& peer) const {
  if (auto it = contact_places_.find(peer); it != contact_places_.end()) {
    const int at = contacts_shown_.find(it->second);
    if (at >= 0) return state_.contacts_model().rows()[static_cast<std::size_t>(at)].name;
  }
  return qs(short_id(storage::endpoint_id_text(peer)));
}

void ModelUpdates::show_request(const EndpointId& peer, std::optional<PlacedRequest> placed) {
  std::optional<RequestPlace> old;
  if (auto it = request_places_.find(peer); it != request_places_.end()) old = it->second;
  auto& model = state_.contact_requests_model();
  if (!placed) {
    if (!old) return;
    requests_shown_.remove(model, *old);
    request_places_.erase(peer);
    return;
  }
  request_places_[peer] = placed->place;
  requests_shown_.put(model, old, placed->place, std::move(placed->row));
}

void ModelUpdates::show_all_requests(read_result::RequestList& list) {
  request_places_.swap(list.place_of);
  requests_shown_.replace(state_.contact_requests_model(), std::move(list.requests.places),
                          std::move(list.requests.rows), request_key);
}

void show_list_changes(ui::AppState& state, const SharedState& shared, ChangedLists lists) {
  auto& updates = ModelUpdates::of(state, shared);
  if (lists != ChangedLists::requests) updates.contacts_changed();
  if (lists != ChangedLists::contacts) updates.requests_changed();
  updates.flush();
}

void show_list_changes(ui::AppState& state, const SharedState& shared, ChangedLists lists, const EndpointId& peer) {
  auto& updates = ModelUpdates::of(state, shared);
  if (lists != ChangedLists::requests) updates.contact_changed(peer);
  if (lists != ChangedLists::contacts) updates.request_changed(peer);
  updates.flush();
}

}  // namespace talvex::app

#include "talvex/app/events/model_updates.hpp"

#include <algorithm>
#include <limits>

#include "talvex/app/events/incoming.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/app/text_shortening.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/log.hpp"
#include "talvex/overload.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/friends.hpp"

namespace talvex::app {
namespace {

constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr int kChangesAtOnce = 8;
constexpr std::size_t kPreviewChars = 40;
constexpr const char* kObjectName = "talvex_model_updates";

int clamp_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

QString contact_key(const ui::ContactItem& row) { return row.endpoint_id; }
QString request_key(const ui::RequestItem& row) { return row.endpoint_id; }

// One friend's row as the store and the presence set have it; the at-rest key and the store
// are locked in that order.
ui::ContactItem contact_row(SharedState& shared, const storage::StoredFriend& f, bool online) {
  std::string preview;
  std::int64_t unread = 0;
  shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
    shared.db->with([&](storage::Connection& db) {
      if (key) {
        auto last = storage::last_message(db, *key, f.endpoint_id);
        if (last && *last) {
          preview = truncate_chars((*last)->body, kPreviewChars);
          if ((*last)->is_self) preview = "You: " + preview;
        }
      }
      auto count = storage::unread_count(db, f.endpoint_id);
      unread = count ? *count : 0;
    });
  });
  const auto hex = storage::endpoint_id_text(f.endpoint_id);
  const QString name = qs(display_name_or_fallback(f.name, f.username));
  ui::ContactItem row;
  row.endpoint_id = qs(hex);
  row.initial = avatar_initial(name);
  row.last_message = qs(preview);
  row.name = name;
  row.username = f.username ? qs(*f.username) : QString();
  row.color_index = color_index(hex);
  row.unread = clamp_int(unread);
  row.muted = f.muted;
  row.online = online;
  return row;
}

bool is_online(SharedState& shared, const EndpointId& peer) {
  return shared.connected_peers->with([&](std::set<EndpointId>& connected) { return connected.count(peer) > 0; });
}

}  // namespace

ModelUpdates& ModelUpdates::of(ui::AppState& state, const SharedState& shared) {
  if (auto* found = state.findChild<ModelUpdates*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly)) {
    return *found;
  }
  return *new ModelUpdates(state, shared);
}

ModelUpdates::ModelUpdates(ui::AppState& state, SharedState shared)
    : QObject(&state), state_(state), shared_(std::move(shared)) {
  setObjectName(QLatin1String(kObjectName));
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ModelUpdates::flush);
  // One wake-up on the UI thread for however many batches finish before it runs.
  writer_ = std::make_shared<StoreWriter>(shared_, [this] {
    if (wake_posted_.exchange(true)) return;
    post_to(this, [this] { take_written(); });
  });
}

// A few changes are applied on the next turn of the event loop, so that a lone message shows
// at once; past that, a frame's changes wait for the frame's end and go in together.
void ModelUpdates::schedule() {
  const auto now = std::chrono::steady_clock::now();
  if (now - frame_start_ >= kFrame) {
    frame_start_ = now;
    changes_in_frame_ = 0;
  }
  ++changes_in_frame_;
  if (timer_.isActive()) return;
  const auto wait = changes_in_frame_ <= kChangesAtOnce
                        ? std::chrono::milliseconds(0)
                        : std::chrono::ceil<std::chrono::milliseconds>(frame_start_ + kFrame - now);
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

void ModelUpdates::requests_changed() {
  requests_ = true;
  schedule();
}

// The pump may hold the writer a little longer; it no longer reports here.
ModelUpdates::~ModelUpdates() { writer_->stop_reporting(); }

void ModelUpdates::write(StoreJob job) { writer_->submit(std::move(job)); }

void ModelUpdates::use_window(const WindowRef& window) { window_ = window; }

void ModelUpdates::finish_writes() {
  writer_->wait_idle();
  take_written();
}

void ModelUpdates::with_writer_connection(const std::function<void(storage::Connection&)>& f) {
  writer_->with_connection(f);
}

void ModelUpdates::take_written() {
  wake_posted_ = false;
  for (auto& result : writer_->take_results()) show_written(result);
}

void ModelUpdates::show_written(StoreResult& result) {
  const auto open = shared_.open_chat->get();
  const auto is_open = [&](const EndpointId& peer) { return open && *open == peer; };
  std::visit(Overload{
                 [&](stored::Own& own) {
                   const auto peer = own.message.channel_id;
                   if (is_open(peer)) {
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

void ModelUpdates::scroll_to_end() {
  scroll_ = true;
  schedule();
}

void ModelUpdates::reset_conversation(const std::vector<storage::StoredMessage>& messages,
                                      const QString& own_name, const QString& peer_name, std::int64_t last_read) {
  drop_gathered_rows();
  own_name_ = own_name;
  peer_name_ = peer_name;
  keys_.clear();
  std::vector<ui::MessageItem> rows;
  rows.reserve(messages.size());
  bool marked = false;
  for (const auto& m : messages) {
    keys_.push_back(key_of(m));
    const bool first_unread = !marked && !m.is_self && keys_.back().effective > last_read;
    marked = marked || first_unread;
    rows.push_back(message_row(m, own_name, peer_name, first_unread));
  }
  older_in_store_ = static_cast<std::int64_t>(messages.size()) >= kChatWindowRows;
  state_.chat_messages_model().set_rows(std::move(rows));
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
  state_.chat_messages_model().set_rows({});
}

void ModelUpdates::clear_all() {
  clear_conversation();
  all_contacts_ = false;
  contacts_.clear();
  requests_ = false;
  scroll_ = false;
  timer_.stop();
  state_.contacts_model().set_rows({});
  state_.unread_chats_model().set_rows({});
  state_.contact_requests_model().set_rows({});
}

void ModelUpdates::flush() {
  take_written();
  timer_.stop();
  // A flush of many rows means a stream: the next frame counts from the end of this one,
  // however long it took, and gathers a frame's changes again instead of showing them one by
  // one as the first changes of a quiet frame are.
  const bool streaming = added_.size() + delivered_.size() + removed_rows_.size() + removed_msgs_.size() >
                         static_cast<std::size_t>(kChangesAtOnce);
  apply_removals();
  apply_delivered();
  apply_additions();
  keep_window();
  apply_contacts();
  apply_requests();
  if (std::exchange(scroll_, false)) {
    const int tick = state_.scroll_to_end_tick();
    state_.set_scroll_to_end_tick(tick == std::numeric_limits<int>::max() ? tick : tick + 1);
  }
  // The draft's changes show with the frame's list changes; they never ask for a flush of
  // their own, which would count against the frame's changes.
  state_.show_deferred_changes();
  if (streaming) {
    frame_start_ = std::chrono::steady_clock::now();
    changes_in_frame_ = kChangesAtOnce;
  }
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
  const auto peer = shared_.open_chat->get();
  if (!removed_any || !older_in_store_ || !peer) return;
  // The window stays full: older rows of the store move up into the freed places.
  const std::int64_t wanted = kChatWindowRows - static_cast<std::int64_t>(keys_.size()) -
                              static_cast<std::int64_t>(added_.size());
  if (wanted <= 0) return;
  std::vector<storage::StoredMessage> older;
  shared_.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
    if (!key) return;
    shared_.db->with([&](storage::Connection& db) {
      auto page = keys_.empty() ? storage::load_messages(db, *key, *peer, wanted)
                                : storage::load_messages_before(db, *key, *peer, keys_.front().effective,
                                                                keys_.front().id, wanted);
      if (page) older = std::move(*page);
    });
  });
  if (static_cast<std::int64_t>(older.size()) < wanted) older_in_store_ = false;
  std::vector<Added> rows;
  for (const auto& m : older) {
    // A row still gathered for insertion is not read twice.
    if (std::any_of(added_.begin(), added_.end(), [&](const Added& a) { return a.key.id == m.id; })) continue;
    rows.push_back(Added{key_of(m),
                         message_row(m, own_name_, peer_name_, false)});
  }
  insert_keyed(std::move(rows));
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

void ModelUpdates::apply_contacts() {
  if (!all_contacts_ && contacts_.empty()) return;
  bool all = std::exchange(all_contacts_, false);
  const auto changed = std::exchange(contacts_, {});
  if (!all) {
    for (const auto& peer : changed) {
      if (!apply_one_contact(peer)) {
        all = true;
        break;
      }
    }
  }
  if (all) apply_all_contacts();
  apply_unread();
}

void ModelUpdates::apply_all_contacts() {
  auto friends = shared_.db->with([](storage::Connection& db) { return storage::list_friends(db); });
  if (!friends) {
    log::get("talvex_core")->warn("list friends: {}", friends.error().full());
    return;
  }
  std::vector<ui::ContactItem> rows;
  std::vector<EndpointId> order;
  rows.reserve(friends->size());
  order.reserve(friends->size());
  for (const auto& f : *friends) {
    rows.push_back(contact_row(shared_, f, is_online(shared_, f.endpoint_id)));
    order.push_back(f.endpoint_id);
  }
  shared_.contact_order->set(order);
  state_.contacts_model().sync_rows(rows, contact_key);
  const auto open = shared_.open_chat->get();
  if (!open) return;
  const auto it = std::find(order.begin(), order.end(), *open);
  state_.set_selected_contact(it == order.end() ? -1 : static_cast<int>(it - order.begin()));
}

bool ModelUpdates::apply_one_contact(const EndpointId& peer) {
  const int at = shared_.contact_order->with([&](std::vector<EndpointId>& order) {
    const auto it = std::find(order.begin(), order.end(), peer);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  });
  auto& model = state_.contacts_model();
  if (at < 0 || at >= model.rowCount()) {
    // A stranger has no row; a friend without one is new, and the whole list is read.
    auto known = shared_.db->with([&](storage::Connection& db) { return storage::is_friend(db, peer); });
    return !known || !*known;
  }
  auto stored = shared_.db->with([&](storage::Connection& db) { return storage::get_friend(db, peer); });
  if (!stored || !*stored) return false;
  auto row = contact_row(shared_, **stored, is_online(shared_, peer));
  const auto& current = model.rows()[static_cast<std::size_t>(at)];
  if (current.name != row.name) return false;  // its place in the order may change
  if (!(current == row)) model.set_row(at, std::move(row));
  return true;
}

void ModelUpdates::apply_unread() {
  std::vector<ui::ContactItem> unread;
  std::int64_t total = 0;
  for (const auto& row : state_.contacts_model().rows()) {
    if (row.unread <= 0) continue;
    total += row.unread;
    unread.push_back(row);
  }
  state_.unread_chats_model().sync_rows(unread, contact_key);
  state_.set_unread_total(clamp_int(total));
}

void ModelUpdates::apply_requests() {
  if (!std::exchange(requests_, false)) return;
  auto requests = shared_.db->with([](storage::Connection& db) { return storage::list_pending_requests(db); });
  if (!requests) return;
  std::vector<ui::RequestItem> rows;
  rows.reserve(requests->size());
  for (const auto& r : *requests) {
    ui::RequestItem row;
    row.endpoint_id = qs(storage::endpoint_id_text(r.endpoint_id));
    row.claimed_name = qs(r.claimed_name);
    rows.push_back(std::move(row));
  }
  state_.contact_requests_model().sync_rows(rows, request_key);
}

void show_list_changes(ui::AppState& state, const SharedState& shared, ChangedLists lists) {
  auto& updates = ModelUpdates::of(state, shared);
  if (lists != ChangedLists::requests) updates.contacts_changed();
  if (lists != ChangedLists::contacts) updates.requests_changed();
  updates.flush();
}

}  // namespace talvex::app

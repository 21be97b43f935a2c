/*
 * Reads contact lists, requests and history pages on a thread of its own, so that database work
 * does not hold up whoever asks. Requests queue up, the thread takes the whole queue at once and
 * answers it in order, and the answers collect until they are fetched. Each answer carries its
 * request's session and is corrected by the changes that are shown but not yet written. One mutex
 * guards the queue, the answers, the flags and the callback, and the store is read without holding
 * it.
 */
#include "talvex/app/events/store_reader.hpp"

#include <algorithm>
#include <limits>

#include "talvex/app/events/models.hpp"
#include "talvex/app/events/second_connection.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/app/text_shortening.hpp"
#include "talvex/log.hpp"
#include "talvex/overload.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app {
namespace {

constexpr std::size_t kPreviewChars = 40;

auto reader_log() { return log::get("talvex_core"); }

// Fits a 64-bit count into a row's int without wrapping: a negative one gives 0, one that is too
// large gives the highest int.
int clamp_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

// Changes A to Z only and leaves the other bytes of UTF-8 alone: "ÉVA" becomes "Éva". Rows are
// placed by this text, so it has to agree with the order in which the store lists friends.
std::string fold_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The at-rest key as it is now; the copy wipes itself when the read is done.
std::optional<storage::AtRestKey> key_now(SharedState& shared) { return shared.at_rest_key->get(); }

// `f` as the window shows it: with the user's name for it that waits to be written.
storage::StoredFriend as_shown(storage::StoredFriend f, const ShownChanges::Of* shown) {
  if (shown && shown->name) f.name = *shown->name;
  return f;
}

// Makes one friend's row with two reads of its own, the last message and the unread count. When
// one fails, the preview stays empty or the count is 0, and the row is made all the same. The read
// mark passed in is one that still waits to be written, 0 for none.
PlacedContact contact_row(storage::Connection& db, const std::optional<storage::AtRestKey>& key,
                          const std::set<EndpointId>& connected, const storage::StoredFriend& f,
                          std::int64_t read_up_to) {
  std::string preview;
  if (key) {
    auto last = storage::last_message(db, *key, f.endpoint_id);
    if (last && *last) {
      preview = truncate_chars((*last)->body, kPreviewChars);
      if ((*last)->is_self) preview = "You: " + preview;
    }
  }
  auto count = storage::unread_count(db, f.endpoint_id, read_up_to);
  const auto hex = storage::endpoint_id_text(f.endpoint_id);
  const QString name = qs(display_name_or_fallback(f.name, f.username));
  PlacedContact out;
  out.peer = f.endpoint_id;
  // The place comes from the stored or waiting name, not from the fallback the row may display.
  // The id settles ties, so friends with equal names keep a fixed order.
  out.place = ContactPlace{fold_ascii(f.name), hex};
  auto& row = out.row;
  row.endpoint_id = qs(hex);
  row.initial = avatar_initial(name);
  row.last_message = qs(preview);
  row.name = name;
  row.username = f.username ? qs(*f.username) : QString();
  row.color_index = color_index(hex);
  row.unread = clamp_int(count ? *count : 0);
  row.muted = f.muted;
  row.online = connected.count(f.endpoint_id) > 0;
  return out;
}

PlacedRequest request_row(const storage::PlacedRequest& r) {
  PlacedRequest out;
  out.peer = r.request.endpoint_id;
  out.place = RequestPlace{r.request.asked_at, r.arrival};
  out.row.endpoint_id = qs(storage::endpoint_id_text(r.request.endpoint_id));
  out.row.claimed_name = qs(r.request.claimed_name);
  return out;
}

// Room for a list of `n` to grow by a quarter: the UI thread inserts into the lists it is
// handed, and a full one would move every row to new memory there, at once.
std::size_t with_room(std::size_t n) { return n + n / 4 + 16; }

// The friends as listed by the store, in its order, with the changes `shown`: the removed ones
// left out, the renamed ones at their new names' places.
read_result::ContactList contact_list(storage::Connection& db, const std::optional<storage::AtRestKey>& key,
                                      const std::set<EndpointId>& connected, std::vector<storage::StoredFriend> friends,
                                      const ShownChanges::Snapshot& shown) {
  if (!shown.empty()) {
    // Stays false when only removals or read marks wait: the store's order then still holds and
    // the sort is skipped.
    bool renamed = false;
    // Besides dropping friends, this puts the waiting names into those it keeps, so that the sort
    // and the rows below see them.
    std::erase_if(friends, [&](storage::StoredFriend& f) {
      const auto* change = shown_for(shown, f.endpoint_id);
      if (!change) return false;
      if (change->removed) return true;
      renamed = renamed || change->name.has_value();
      f = as_shown(std::move(f), change);
      return false;
    });
    // The store's order (ContactPlace) for the names it does not hold yet.
    if (renamed) {
      std::stable_sort(friends.begin(), friends.end(), [](const storage::StoredFriend& a, const storage::StoredFriend& b) {
        return ContactPlace{fold_ascii(a.name), storage::endpoint_id_text(a.endpoint_id)} <
               ContactPlace{fold_ascii(b.name), storage::endpoint_id_text(b.endpoint_id)};
      });
    }
  }
  read_result::ContactList out;
  out.contacts.places.reserve(with_room(friends.size()));
  out.contacts.rows.reserve(with_room(friends.size()));
  out.order.reserve(with_room(friends.size()));
  for (const auto& f : friends) {
    const auto* change = shown_for(shown, f.endpoint_id);
    auto placed = contact_row(db, key, connected, f, change ? change->read_up_to : 0);
    out.order.push_back(placed.peer);
    out.place_of.emplace(placed.peer, placed.place);
    if (placed.row.unread > 0) {
      out.unread_total += placed.row.unread;
      if (storage::unread_at_cap(placed.row.unread)) ++out.chats_at_cap;
      // Copied, because an unread chat stands in both lists; the full list takes the originals
      // below.
      out.unread.places.push_back(placed.place);
      out.unread.rows.push_back(placed.row);
    }
    out.contacts.places.push_back(std::move(placed.place));
    out.contacts.rows.push_back(std::move(placed.row));
  }
  // Reserved after filling, since the number of unread chats is not known earlier. For 40 of them
  // there is room for 40 + 10 + 16 = 66.
  out.unread.places.reserve(with_room(out.unread.places.size()));
  out.unread.rows.reserve(with_room(out.unread.rows.size()));
  return out;
}

// Without the requests of peers whose removal waits: it drops them too.
read_result::RequestList request_list(const std::vector<storage::PlacedRequest>& requests,
                                      const ShownChanges::Snapshot& shown) {
  read_result::RequestList out;
  out.requests.places.reserve(with_room(requests.size()));
  out.requests.rows.reserve(with_room(requests.size()));
  for (const auto& r : requests) {
    if (const auto* change = shown_for(shown, r.request.endpoint_id); change && change->removed) continue;
    auto placed = request_row(r);
    out.place_of.emplace(placed.peer, placed.place);
    out.requests.places.push_back(placed.place);
    out.requests.rows.push_back(std::move(placed.row));
  }
  return out;
}

MessageKey key_of(const storage::StoredMessage& m) { return MessageKey{storage::effective_ts(m), m.id, m.msg_id, m.is_self}; }

}  // namespace

StoreReader::StoreReader(SharedState shared, std::shared_ptr<const ShownChanges> shown,
                         std::function<void()> answers_ready)
    : shared_(std::move(shared)), shown_(std::move(shown)), answers_ready_(std::move(answers_ready)) {
  // Started in the body, when the members that run uses have all been constructed.
  thread_ = std::thread([this] { run(); });
}

// Waits for the read in progress, whose answer is then dropped; requests still queued go
// unanswered.
StoreReader::~StoreReader() {
  {
    // Without the lock the thread could find the flag unset, miss the notify and then go to sleep,
    // and join would not return.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Prefers the reader's own connection, so that a long read does not hold the lock of the shared
// one, and falls back to the shared one if there is none. The thread sets own_db_ in run without a
// lock, so this belongs on that thread only.
template <class F>
decltype(auto) StoreReader::with_db(F&& f) {
  if (own_db_) return own_db_->with(std::forward<F>(f));
  return shared_.db->with(std::forward<F>(f));
}

void StoreReader::submit(ReadRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  wake_.notify_one();
}

// Once this returns, the callback is not running and will not be called again, since run calls it
// under the same mutex. Answers still collect for take_answers.
void StoreReader::stop_reporting() {
  std::lock_guard lock(mutex_);
  answers_ready_ = nullptr;
}

// An empty queue is not enough: the thread empties it when it takes a batch, before any of that
// batch is answered. It sets busy_ under the same lock, so no moment in between looks idle.
void StoreReader::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return requests_.empty() && !busy_; });
}

// Leaves an empty list behind, so an answer is handed out once.
std::vector<ReadAnswer> StoreReader::take_answers() {
  std::lock_guard lock(mutex_);
  return std::exchange(answers_, {});
}

void StoreReader::run() {
  // Opened on this thread, so the constructor does not wait for it. On failure own_db_ stays empty
  // and the reads use the shared connection.
  if (auto own = second_connection(shared_, "list reads")) own_db_.emplace(std::move(*own));
  std::vector<ReadRequest> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Reached at the start and after each finished batch. Waiters are woken only if no request
      // came in meanwhile; otherwise the next round does it.
      busy_ = false;
      if (requests_.empty()) idle_.notify_all();
      wake_.wait(lock, [&] { return stop_ || !requests_.empty(); });
      if (stop_) return;
      busy_ = true;
      // The batch is empty at this point, so the swap clears the queue and hands it the old memory
      // to fill again.
      batch.swap(requests_);
    }
    for (auto& request : batch) {
      // Answered before the lock is taken, so submit and take_answers do not wait for the store.
      ReadAnswer answer_of{request.session, answer(request.job)};
      std::lock_guard lock(mutex_);
      // Nobody takes the rest: a quit does not wait for a frame's worth of reads.
      if (stop_) return;
      answers_.push_back(std::move(answer_of));
      // Runs on this thread with mutex_ held. The callback must not call take_answers, submit or
      // another method that locks it, but has to leave that to a later turn elsewhere.
      if (answers_ready_) answers_ready_();
    }
    batch.clear();
  }
}

ReadResult StoreReader::answer(ReadJob& job) {
  const auto connected = [&] { return shared_.connected_peers->get(); };
  // Before the store is read: a change written meanwhile is in what is read.
  const auto shown = shown_->snapshot();
  return std::visit(
      Overload{
          [&](read_job::Contacts& j) -> ReadResult {
            // A copy, taken before the database is locked: the key's own lock is not held during
            // the reads.
            const auto key = key_now(shared_);
            const auto online = connected();
            read_result::Contacts out;
            with_db([&](storage::Connection& db) {
              for (const auto& peer : j.peers) {
                const auto* change = shown_for(shown, peer);
                std::optional<PlacedContact> row;
                if (!change || !change->removed) {
                  auto f = storage::get_friend(db, peer);
                  if (f && *f) row = contact_row(db, key, online, as_shown(**f, change), change ? change->read_up_to : 0);
                }
                // Peers are answered in the order asked. An empty row stands for one whose removal
                // waits, that is no stored friend, or whose read failed.
                out.rows.emplace_back(peer, std::move(row));
              }
            });
            return out;
          },
          [&](read_job::AllContacts&) -> ReadResult {
            const auto key = key_now(shared_);
            const auto online = connected();
            read_result::AllContacts out;
            with_db([&](storage::Connection& db) {
              auto friends = storage::list_friends(db);
              // The request is still answered, with the list left unassigned, so whoever asked is
              // not kept waiting.
              if (!friends) {
                reader_log()->warn("list friends: {}", friends.error().full());
                return;
              }
              out.list = contact_list(db, key, online, std::move(*friends), shown);
            });
            return out;
          },
          [&](read_job::Requests& j) -> ReadResult {
            read_result::Requests out;
            with_db([&](storage::Connection& db) {
              for (const auto& peer : j.peers) {
                const auto* change = shown_for(shown, peer);
                std::optional<PlacedRequest> row;
                if (!change || !change->removed) {
                  auto r = storage::get_pending_request(db, peer);
                  if (r && *r) row = request_row(**r);
                }
                out.rows.emplace_back(peer, std::move(row));
              }
            });
            return out;
          },
          [&](read_job::AllRequests&) -> ReadResult {
            read_result::AllRequests out;
            with_db([&](storage::Connection& db) {
              auto requests = storage::list_placed_requests(db);
              if (!requests) return;
              out.list = request_list(*requests, shown);
            });
            return out;
          },
          [&](read_job::Page& j) -> ReadResult {
            read_result::Page out;
            const auto key = key_now(shared_);
            std::optional<std::int64_t> last_read = j.last_read;
            with_db([&](storage::Connection& db) {
              out.peer_name = j.peer_name;
              // Opening a chat looks up the read mark and the name here. Other pages use those
              // carried in the job, so a mark that has moved on since does not shift where the
              // unread messages begin.
              if (j.opening) {
                const auto* change = shown_for(shown, j.peer);
                // Marked read by the store writer once this is shown.
                last_read = std::max(storage::get_last_read(db, j.peer), change ? change->read_up_to : 0);
                auto f = storage::get_friend(db, j.peer);
                const auto name =
                    f && *f ? display_name_or_fallback(as_shown(**f, change).name, (*f)->username) : std::string();
                out.peer_name = qs(name.empty() ? short_id(storage::endpoint_id_text(j.peer)) : name);
              }
              // Without the key the bodies cannot be opened. The answer still carries the name and
              // the read mark, but is not flagged as read.
              if (!key) {
                if (j.opening) {
                  reader_log()->warn(
                      "load_history skipped: at_rest_key missing — chat history will appear empty for this session");
                }
                return;
              }
              out.read_at = storage::unix_millis();
              // An older page goes on from a time and an id together, because several messages can
              // share one time.
              auto page = j.before ? storage::load_messages_before(db, *key, j.peer, j.before->effective, j.before->id,
                                                                   j.limit)
                                   : storage::load_messages(db, *key, j.peer, j.limit);
              if (!page) {
                reader_log()->warn("load history: {}", page.error().full());
                return;
              }
              // Set only after a load that worked: this tells a chat without messages from one
              // that could not be read.
              out.read = true;
              bool marked = false;
              out.rows.reserve(page->size());
              for (const auto& m : *page) {
                const auto k = key_of(m);
                // At most one row gets the mark: the first from the peer that is later than the
                // last read time. With a last read of 100 and times 90, 110 (own), 120 and 130, it
                // is the one at 120. Without a last read time no row gets it.
                const bool first_unread = last_read && !marked && !m.is_self && k.effective > *last_read;
                marked = marked || first_unread;
                out.rows.push_back(PagedMessage{k, message_row(m, j.own_name, out.peer_name, first_unread)});
              }
            });
            out.last_read = last_read;
            // Moved last, because the lines above still use the job's fields.
            out.job = std::move(j);
            return out;
          },
      },
      job);
}

}  // namespace talvex::app

#pragma once
// The reads behind the root window's lists run on a thread of their own with their own
// connection to the store: the friends' rows with their previews and unread counts, the
// pending requests and the pages of the open conversation. They come back as built rows, each
// with its place in its list's order, in the order they were asked, for the UI thread to put
// in place without a query of its own. The user's changes the window shows before they are
// written (shown_changes.hpp) are laid over what the store holds.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "talvex/app/events/shown_changes.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// A friend's place in the list: the store's order, by name with ASCII letters folded to lower
// case (SQLite's NOCASE), then by id text.
struct ContactPlace {
  std::string folded_name;
  std::string id;
  bool operator<(const ContactPlace& o) const { return std::tie(folded_name, id) < std::tie(o.folded_name, o.id); }
  bool operator==(const ContactPlace&) const = default;
};
struct PlacedContact {
  EndpointId peer;
  ContactPlace place;
  ui::ContactItem row;
};

// A request's place: oldest first, ties in the order they came.
struct RequestPlace {
  std::int64_t asked_at = 0;
  std::int64_t arrival = 0;
  bool operator<(const RequestPlace& o) const { return std::tie(asked_at, arrival) < std::tie(o.asked_at, o.arrival); }
  bool operator==(const RequestPlace&) const = default;
};
struct PlacedRequest {
  EndpointId peer;
  RequestPlace place;
  ui::RequestItem row;
};

// A message's place in its conversation: effective time, then row id.
struct MessageKey {
  std::int64_t effective = 0;
  std::int64_t id = 0;
  std::uint64_t msg_id = 0;
  bool is_self = false;
  bool operator<(const MessageKey& o) const { return effective != o.effective ? effective < o.effective : id < o.id; }
};
struct PagedMessage {
  MessageKey key;
  ui::MessageItem row;
};

namespace read_job {
// These friends' rows; a peer that is no friend (any more) comes back without a row.
struct Contacts {
  std::vector<EndpointId> peers;
};
struct AllContacts {};
struct Requests {
  std::vector<EndpointId> peers;
};
struct AllRequests {};
// A page of a conversation: its newest `limit` messages, or the `limit` before `before`.
// Opening it reads when it was last read and marks it read now, first. The first message from
// the peer newer than the last reading is marked as the first unread: in an opening page, and
// in a page given that reading.
struct Page {
  std::uint64_t ticket = 0;
  EndpointId peer;
  bool opening = false;
  std::optional<MessageKey> before;
  std::int64_t limit = 0;
  std::optional<std::int64_t> last_read;
  QString own_name;
  QString peer_name;  // for a page before a row; an opening page reads the name itself
};
}  // namespace read_job

using ReadJob = std::variant<read_job::Contacts, read_job::AllContacts, read_job::Requests, read_job::AllRequests,
                             read_job::Page>;

namespace read_result {
struct Contacts {
  std::vector<std::pair<EndpointId, std::optional<PlacedContact>>> rows;
};
// A whole list in the form the UI thread keeps it, built here so that taking it over costs the
// UI thread no work per row: the rows and their places, in the list's order, and each key's
// place.
template <class Place, class Row>
struct PreparedRows {
  std::vector<Place> places;
  std::vector<Row> rows;
};
struct ContactList {
  PreparedRows<ContactPlace, ui::ContactItem> contacts;
  std::vector<EndpointId> order;  // the friends of `contacts`, in its order
  std::map<EndpointId, ContactPlace> place_of;
  PreparedRows<ContactPlace, ui::ContactItem> unread;  // the friends with unread messages
  std::int64_t unread_total = 0;
  std::int64_t chats_at_cap = 0;  // friends whose unread count stopped at the store's cap
};
struct RequestList {
  PreparedRows<RequestPlace, ui::RequestItem> requests;
  std::map<EndpointId, RequestPlace> place_of;
};
// None when the list could not be read.
struct AllContacts {
  std::optional<ContactList> list;
};
struct Requests {
  std::vector<std::pair<EndpointId, std::optional<PlacedRequest>>> rows;
};
struct AllRequests {
  std::optional<RequestList> list;
};
struct Page {
  read_job::Page job;
  // False while locked or when the page could not be read: the rows stay as they are.
  bool read = false;
  std::vector<PagedMessage> rows;  // oldest first
  QString peer_name;
  std::optional<std::int64_t> last_read;  // the reading the rows were marked against
  std::int64_t read_at = 0;  // when the rows were read (ms since the epoch): what they show is read up to then
};
}  // namespace read_result

using ReadResult = std::variant<read_result::Contacts, read_result::AllContacts, read_result::Requests,
                                read_result::AllRequests, read_result::Page>;

// One asked read and what it gave, under the session it was asked in (a sign-out starts
// another, and what the old one asked is dropped).
struct ReadRequest {
  std::uint64_t session = 0;
  ReadJob job;
};
struct ReadAnswer {
  std::uint64_t session = 0;
  ReadResult result;
};

class StoreReader {
 public:
  // `answers_ready` runs on the reader's thread once answers wait; it should only wake the
  // thread that takes them. Without a file behind `shared.db` the reads go through it.
  StoreReader(SharedState shared, std::shared_ptr<const ShownChanges> shown, std::function<void()> answers_ready);
  ~StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  void submit(ReadRequest request);
  // From now on answers are kept without waking anyone: their taker is going away.
  void stop_reporting();
  // Returns once every read submitted before has been answered.
  void wait_idle();
  std::vector<ReadAnswer> take_answers();

 private:
  void run();
  ReadResult answer(ReadJob& job);
  template <class F>
  decltype(auto) with_db(F&& f);

  SharedState shared_;
  std::shared_ptr<const ShownChanges> shown_;
  std::function<void()> answers_ready_;
  std::optional<Locked<storage::Connection>> own_db_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<ReadRequest> requests_;
  std::vector<ReadAnswer> answers_;
  bool busy_ = true;  // until the thread has its connection
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace talvex::app

/*
 * Checks how stored messages, friends and settings turn into the texts and rows that the window
 * shows. The plain tests give fixed values to label and row functions; those on ModelsTest write
 * to a store, report the change through ModelUpdates or a refresh, let events run and read the
 * models back. Reading goes on beside the UI thread there, so tests wait in event loops with a
 * time limit, and two of them hold the at-rest key on a second thread to stop a read at a known
 * point. A conversation is set in open_chat before it is opened, and its rows then arrive in
 * shares, a frame apart.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <latch>
#include <limits>
#include <thread>

#include "events_fixture.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::app {
namespace {

using testing::ControllerTest;
using testing::peer;

// Keeps the process in one time zone while the object lives. The environment belongs to the whole
// process, so two of these have to end in the reverse order of their start, and no other thread
// should convert local times while one starts or ends.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    // Copied into a string at once: the pointer from getenv() need not hold the old value any more
    // after setenv().
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Re-entrant conversions such as localtime_r() need not look at TZ again by themselves, so
    // each change of the variable is followed by this call.
    tzset();
  }
  ~ScopedTz() {
    // A TZ that was not set is removed again, not set to an empty string: the C library takes the
    // first as the system's own zone and the second as UTC.
    if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2024-06-15 12:00:00 UTC.
constexpr std::int64_t kNow = 1718452800000;

// Berlin is two hours ahead of UTC in June and one in winter, so day and year have to be compared
// after the conversion to local time. 1718402400000 is 22:00 UTC on 14 June but 00:00 on the 15th
// in Berlin, the day of kNow, and gets a bare time. Another day of the same year adds day and
// month, even when it lies ahead of kNow; another year adds the year as well.
TEST(TimeLabelTest, LocalCalendarDayAndYearDecideTheForm) {
  ScopedTz tz("Europe/Berlin");
  struct Case {
    std::int64_t ms;
    const char* label;
  } cases[] = {
      {kNow, "14:00"},
      {kNow - 5 * 3600000, "09:00"},
      {1718402340000, "14.06 23:59"},      // 2024-06-14 21:59 UTC, the evening before
      {1718402400000, "00:00"},            // local midnight: today
      {1704063540000, "31.12.2023 23:59"},  // 2023-12-31 22:59 UTC
      {1704063600000, "01.01 00:00"},      // the first minute of this year
      {1720000000000, "03.07 11:46"},      // later this year
      {0, "01.01.1970 01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time_label(c.ms, kNow), c.label) << c.ms;
  }
}

// Times before 1970 have to be rounded down to whole seconds. For -1 ms that gives second -1,
// still 23:59 on the last day of 1969; cutting toward zero would give second 0 and a label in
// 1970. -1000 is exactly second -1 and has the same label.
TEST(TimeLabelTest, EdgesOfTheRepresentableRange) {
  ScopedTz tz("UTC");
  EXPECT_EQ(format_time_label(-1, kNow), "31.12.1969 23:59");
  EXPECT_EQ(format_time_label(-1000, kNow), "31.12.1969 23:59");
  // The extremes are placed as far as the platform's calendar goes, without overflow.
  EXPECT_EQ(format_time_label(std::numeric_limits<std::int64_t>::max(), kNow).substr(0, 6), "17.08.");
  // Day and month are enough to tell that the conversion neither wrapped nor failed; the year,
  // some 292 million years off, is left out of the comparison.
  EXPECT_EQ(format_time_label(std::numeric_limits<std::int64_t>::min(), kNow).substr(0, 6), "16.05.");
  // No reference time is passed here, so the test expects no particular form, just some label.
  EXPECT_FALSE(format_time_label(kNow).empty());
}

// Ages are cut down to whole units, with each limit tested on both sides: 3599 s is 59 whole
// minutes, 3600 s is 1h, 86399 s is 23 whole hours and 86400 s is 1d. A time ahead of `now` counts
// as just checked. The stored text has to be one positive number that fits 64 bits, with a leading
// plus allowed; a space inside it, zero, a negative value or twenty nines read as "never".
TEST(LastCheckedLabelTest, AgeTable) {
  const std::int64_t now = 1700000000;
  struct Case {
    std::optional<std::string> stored;
    const char* label;
  } cases[] = {
      {std::nullopt, "never"},
      {std::to_string(now - 59), "just now"},
      {std::to_string(now - 60), "1m ago"},
      {std::to_string(now - 300), "5m ago"},
      {std::to_string(now - 3599), "59m ago"},
      {std::to_string(now - 3600), "1h ago"},
      {std::to_string(now - 86399), "23h ago"},
      {std::to_string(now - 86400), "1d ago"},
      {"+" + std::to_string(now - 120), "2m ago"},
      {std::to_string(now + 500), "just now"},
      {"17000 00000", "never"},
      {"0", "never"},
      {"-5", "never"},
      {"", "never"},
      {"abc", "never"},
      {"99999999999999999999", "never"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_checked_label(c.stored, now), c.label) << c.stored.value_or("<none>");
}

// Names are trimmed first. An empty name, or exactly "me" in lower case, gives way to the
// username, which is trimmed and loses its leading @ signs: " @@blue_fox " shows as "blue_fox".
// "Me" is kept as a real name. With neither to show, the result is empty and the caller has to put
// something in its place.
TEST(DisplayNameTest, NameUsernameAndFallbacks) {
  using O = std::optional<std::string>;
  struct Case {
    O name, username;
    const char* shown;
  } cases[] = {
      {"Ann", "ann", "Ann"},
      {"  Ann  ", std::nullopt, "Ann"},
      {"me", " @@blue_fox ", "blue_fox"},
      {"Me", "x", "Me"},
      {"", std::nullopt, ""},
      {"   ", "@bo", "bo"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name_or_fallback(c.name, c.username), c.shown);
}

// The initial is the first character in upper case, with a question mark for an empty name.
TEST(AvatarTest, InitialAndColour) {
  EXPECT_EQ(avatar_initial(QStringLiteral("blue_fox")), QStringLiteral("B"));
  EXPECT_EQ(avatar_initial(QString()), QStringLiteral("?"));
  // Upper-casing can lengthen the text: ß becomes SS, so an initial may be two letters and its
  // place in the view must allow for that.
  EXPECT_EQ(avatar_initial(QStringLiteral("ßen")), QStringLiteral("SS"));
  // This first character takes two UTF-16 units in a QString. Taking one unit would leave half a
  // surrogate pair, so the initial has to be cut by code point.
  EXPECT_EQ(avatar_initial(QString::fromUtf8("\xF0\x9D\x92\xB6x")), QString::fromUtf8("\xF0\x9D\x92\xB6"));
  // Fixed results keep the mapping from id to colour steady: a change to it would give contacts
  // other colours. The empty text has an index too.
  EXPECT_EQ(color_index(std::string(64, '0')), 4);
  EXPECT_EQ(color_index(""), 1);
}

// The row id 9 and the message id 77 differ on purpose, so that a row that mixes the two up fails
// the test below.
storage::StoredMessage stored(bool is_self, std::int64_t ts, std::int64_t ts_received) {
  storage::StoredMessage m;
  m.id = 9;
  m.is_self = is_self;
  m.body = "text";
  m.ts = ts;
  m.ts_received = ts_received;
  m.msg_id = 77;
  m.delivered = true;
  return m;
}

// An incoming message is late when it arrived more than 300000 ms (five minutes) after its own
// time: at exactly 300000 it is not, at 300001 it is, and the arrival time is shown too. A message
// dated ten minutes after its arrival is labelled with the arrival time instead. Own messages are
// not late even after fifteen minutes, and an arrival time of 0 counts as unknown, not as a very
// early one.
TEST(MessageRowTest, LateAndLabels) {
  ScopedTz tz("UTC");
  const std::int64_t t = 1700000000000;  // 2023-11-14 22:13:20 UTC
  struct Case {
    bool is_self;
    std::int64_t ts, received;
    bool late;
    std::string time_label, received_label;
  } cases[] = {
      {false, t, t + 300000, false, format_time_label(t), ""},
      {false, t, t + 300001, true, format_time_label(t), format_time_label(t + 300001)},
      {false, t + 600000, t, false, format_time_label(t), ""},
      {true, t, t + 900000, false, format_time_label(t), ""},
      {false, t, 0, false, format_time_label(t), ""},
  };
  for (const auto& c : cases) {
    // Both names are passed in every case, so the row itself has to choose the sender by
    // `is_self`.
    auto row = message_row(stored(c.is_self, c.ts, c.received), QStringLiteral("Me"), QStringLiteral("Ann"), true);
    EXPECT_EQ(row.late, c.late);
    EXPECT_EQ(row.time_label.toStdString(), c.time_label);
    EXPECT_EQ(row.received_label.toStdString(), c.received_label);
    EXPECT_EQ(row.sender, c.is_self ? QStringLiteral("Me") : QStringLiteral("Ann"));
    EXPECT_EQ(row.id, QStringLiteral("9"));
    EXPECT_EQ(row.msg_id, QStringLiteral("77"));
    EXPECT_TRUE(row.first_unread);
  }
}

// The sizes a model's views see go through while events run, until they are `full` or 10 s
// pass, and when each came; `each` looks at the rows at every new size.
struct Growth {
  // Runs parallel to `at`: sizes[i] was first seen at at[i]. Neighbouring entries differ, and an
  // empty model is not recorded.
  std::vector<int> sizes;
  std::vector<std::chrono::steady_clock::time_point> at;
};
// Samples the model after each round of events, so two changes made within one round show up as a
// single size. Running out of time is no failure here: the sizes come back short and the caller's
// comparison fails. A model that is full at the start gives an empty result.
template <class Model, class Each>
Growth watch_growth(const Model& model, int full, Each each) {
  Growth growth;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (model.rowCount() < full && std::chrono::steady_clock::now() < limit) {
    QCoreApplication::processEvents();
    const int shown = model.rowCount();
    if (shown > 0 && (growth.sizes.empty() || growth.sizes.back() != shown)) {
      growth.sizes.push_back(shown);
      growth.at.push_back(std::chrono::steady_clock::now());
      each();
    }
  }
  return growth;
}

// Adds to the controller fixture ways to fill a conversation and to read back its unread mark.
class ModelsTest : public ControllerTest {
 protected:
  // Every message gets the same time, 1000, so a test that sends two from one friend relies on the
  // order in which they were stored.
  void incoming_text(const EndpointId& from, std::uint64_t id, const std::string& body) {
    incoming(from, net::msg::Chat{id, 1000, body, false});
  }
  // A friend who sent m0 to m599 (message ids 1 to 600), read up to m399.
  void six_hundred_read_up_to_m399(const testing::TestPeer& from) {
    add_friend(from, "Ann");
    // Written straight to the store, past the event handling, so no row, toast or acknowledgement
    // comes of it. An ASSERT in this lambda leaves just the lambda, not the test.
    shared.db->with([&](storage::Connection& db) {
      for (int i = 0; i < 600; ++i) {
        const std::string body = "m" + std::to_string(i);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
        ASSERT_TRUE(storage::insert_message(db, key, from.id, from.id, false, {bytes, body.size()}, 1000 + i,
                                            1000 + i, static_cast<std::uint64_t>(i + 1), true));
      }
      // Message i has the time 1000 + i, so a read mark of 1399 covers m399 and leaves m400, at
      // 1400, as the oldest unread one; 200 of the 600 are unread.
      auto read_until = db.prepare("UPDATE friends SET last_read_ts = ?2 WHERE endpoint_id = ?1");
      ASSERT_TRUE(read_until);
      read_until->bind(1, storage::endpoint_id_text(from.id)).bind(2, std::int64_t{1000 + 399});
      ASSERT_TRUE(read_until->run());
    });
  }
  // Gathers the texts of all marked rows instead of stopping at the first, so comparing with a
  // single text also proves that no other row is marked.
  std::vector<std::string> marked_rows() {
    std::vector<std::string> marked;
    for (const auto& row : state->chat_messages_model().rows()) {
      if (row.first_unread) marked.push_back(row.text.toStdString());
    }
    return marked;
  }
};

// Four friends cover the name rules: a plain name, "me" with a username, no name, and a capital
// letter for the order. The previews cover an own message cut to 40 characters and a text with a
// line break.
TEST_F(ModelsTest, ContactRowsOverATableOfFriends) {
  const auto ann = peer(2), fox = peer(3), anon = peer(4), zed = peer(5);
  add_friend(ann, "ann");
  add_friend(fox, "me");
  add_friend(anon, "");
  add_friend(zed, "Zed");
  shared.db->with([&](storage::Connection& db) {
    ASSERT_TRUE(storage::add_friend_with_username(db, fox.id, "me", "@blue_fox"));
  });
  // 45 characters are cut to 40 and an ellipsis, with "You: " in front and not counted. An own
  // message adds nothing to the unread count.
  send_own(ann.id, 1, std::string(45, 'a'), 5000, false);
  incoming_text(zed.id, 2, std::string(40, 'z'));
  incoming_text(zed.id, 3, "line one\nline two");
  shared.connected_peers->set({zed.id});
  // A conversation with someone who is not a friend is open, so no row can be the selected one and
  // the index has to be -1.
  shared.open_chat->set(peer(6).id);
  refresh_contacts();

  // A reference, not a copy: the checks after lock() below read the refreshed rows through it.
  const auto& rows = state->contacts_model().rows();
  ASSERT_EQ(rows.size(), 4u);
  struct Expect {
    EndpointId id;
    const char* name;
    const char* initial;
    std::string preview;
    int unread;
    bool online;
  } expected[] = {
      {anon.id, "", "?", "", 0, false},
      {ann.id, "ann", "A", "You: " + std::string(40, 'a') + "…", 0, false},
      {fox.id, "blue_fox", "B", "", 0, false},
      {zed.id, "Zed", "Z", "line one\nline two", 2, true},
  };
  // The store orders by the stored name without case: "", "ann", "me", "Zed".
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& e = expected[i];
    const auto hex = storage::endpoint_id_text(e.id);
    EXPECT_EQ(rows[i].endpoint_id.toStdString(), hex);
    EXPECT_EQ(rows[i].name.toStdString(), e.name);
    EXPECT_EQ(rows[i].initial.toStdString(), e.initial);
    EXPECT_EQ(rows[i].last_message.toStdString(), e.preview);
    EXPECT_EQ(rows[i].unread, e.unread);
    EXPECT_EQ(rows[i].online, e.online);
    EXPECT_EQ(rows[i].color_index, color_index(hex));
    // contact_order has to match the rows one to one, because a row number is turned into a
    // contact through it.
    EXPECT_EQ(shared.contact_order->get()[i], e.id);
  }
  EXPECT_EQ(rows[2].username, QStringLiteral("@blue_fox"));
  EXPECT_EQ(state->unread_total(), 2);
  ASSERT_EQ(state->unread_chats_model().rows().size(), 1u);
  EXPECT_EQ(state->unread_chats_model().rows()[0].name, QStringLiteral("Zed"));
  EXPECT_EQ(state->selected_contact(), -1);

  shared.open_chat->set(zed.id);
  refresh_contacts();
  EXPECT_EQ(state->selected_contact(), 3);
  shared.open_chat->set(std::nullopt);
  // Row 2 is chosen by hand while no conversation is open; a refresh that worked out the selection
  // from open_chat alone would reset it to -1.
  state->set_selected_contact(2);
  refresh_contacts();
  EXPECT_EQ(state->selected_contact(), 2) << "unchanged with no conversation open";

  // Locked: names, counts and presence stay; previews go.
  lock();
  refresh_contacts();
  // The preview comes from a sealed message body and needs the key; the name, the count and the
  // presence do not.
  EXPECT_EQ(rows[3].last_message, QString());
  EXPECT_EQ(rows[3].unread, 2);
  EXPECT_TRUE(rows[3].online);
}

// The store counts a chat's unread messages up to its cap: the heading then reads its sum as at
// least itself, and only while a chat at the cap is among the unread ones, read whole or row by row.
TEST_F(ModelsTest, TheUnreadSumIsMarkedCappedWhileAChatIsAtTheStoresCap) {
  const auto ann = peer(2), bob = peer(3);
  add_friend(ann, "Ann");
  add_friend(bob, "Bob");
  // Counts on over both friends and all steps, so each message gets its own id and a time of 1000
  // plus that id.
  std::uint64_t msg_id = 0;
  const auto receive = [&](const testing::TestPeer& from, std::int64_t n) {
    shared.db->with([&](storage::Connection& db) {
      // One transaction around the whole batch: without it SQLite would commit each of up to 999
      // inserts on its own.
      ASSERT_TRUE(db.exec("BEGIN"));
      for (std::int64_t i = 0; i < n; ++i) {
        const std::string body = "m";
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
        ++msg_id;
        const auto ts = static_cast<std::int64_t>(1000 + msg_id);
        ASSERT_TRUE(storage::insert_message(db, key, from.id, from.id, false, {bytes, body.size()}, ts, ts, msg_id, true));
      }
      ASSERT_TRUE(db.exec("COMMIT"));
    });
  };
  // The path of a single row: the one contact is reported as changed and shown with the next
  // frame, while refresh_contacts() reads the whole list.
  const auto changed = [&](const testing::TestPeer& who) {
    ModelUpdates::of(*state, shared).contact_changed(who.id);
    frame();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    int total;
    bool capped;
  };
  // The steps build on each other and must run in this order. Ann's count goes 999, 1000 and stays
  // at 1000 after five more; Bob's 3 make the sum 1003, still capped because of Ann. Once her chat
  // is read, 3 are left and the mark has to go.
  const std::vector<Step> steps = {
      {"999 from Ann, read whole", [&] { receive(ann, 999); refresh_contacts(); }, 999, false},
      {"Ann's 1,000th", [&] { receive(ann, 1); changed(ann); }, 1000, true},
      {"more from Ann, past the cap", [&] { receive(ann, 5); changed(ann); }, 1000, true},
      {"3 from Bob beside it", [&] { receive(bob, 3); changed(bob); }, 1003, true},
      {"the same, read whole", [&] { refresh_contacts(); }, 1003, true},
      {"Ann's chat read", [&] {
         // By now 999 + 1 + 5 + 3 = 1008 messages exist, so the read mark becomes 2008, past Ann's
         // newest at 2005. The WHERE clause leaves Bob's three unread.
         shared.db->with([&](storage::Connection& db) {
           ASSERT_TRUE(db.exec("UPDATE friends SET last_read_ts = " + std::to_string(1000 + msg_id) +
                               " WHERE endpoint_id = '" + storage::endpoint_id_text(ann.id) + "'"));
         });
         changed(ann);
       }, 3, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(state->unread_total(), step.total);
    EXPECT_EQ(state->unread_capped(), step.capped);
  }
}

// An open conversation does not bring its peer into the list: with no friends there is no row to
// select.
TEST_F(ModelsTest, NoFriendsEmptiesEverything) {
  shared.open_chat->set(peer(2).id);
  refresh_contacts();
  EXPECT_TRUE(state->contacts_model().rows().empty());
  EXPECT_TRUE(state->unread_chats_model().rows().empty());
  EXPECT_EQ(state->unread_total(), 0);
  EXPECT_TRUE(shared.contact_order->get().empty());
  EXPECT_EQ(state->selected_contact(), -1);
}

// Of 600 messages the window takes the last 500, so m0 to m99 stay out. After lock() the same
// conversation is opened again, and the rows already shown have to go as well.
TEST_F(ModelsTest, OpeningShowsTheNewest500OldestFirst) {
  const auto ann = peer(2);
  add_friend(ann, "Ann");
  for (int i = 0; i < 600; ++i) send_own(ann.id, 1000 + i, "m" + std::to_string(i), 1000 + i, false);
  state->set_own_nickname(QStringLiteral("Me"));
  open_conversation_of(ann.id);
  const auto& rows = state->chat_messages_model().rows();
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows.front().text, QStringLiteral("m100"));
  EXPECT_EQ(rows.back().text, QStringLiteral("m599"));
  EXPECT_EQ(rows.front().sender, QStringLiteral("Me"));
  lock();
  open_conversation_of(ann.id);
  EXPECT_TRUE(state->chat_messages_model().rows().empty()) << "locked: no history to show";
}

// The newest rows go in first and the older ones above them; the first unread mark lands on the
// oldest unread row of the whole window, and on no other row.
TEST_F(ModelsTest, OpeningShowsTheNewestRowsFirstAndMarksTheFirstUnreadOfTheWindow) {
  // Opens the conversation by hand, not through open_conversation_of(), to see the state between
  // the first rows and the full window.
  const auto ann = peer(2);
  six_hundred_read_up_to_m399(ann);
  shared.open_chat->set(ann.id);
  auto& updates = ModelUpdates::of(*state, shared);
  updates.open_conversation(ann.id);
  const auto& rows = state->chat_messages_model().rows();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rows.empty() && std::chrono::steady_clock::now() < limit) QCoreApplication::processEvents();
  ASSERT_FALSE(rows.empty());
  // The loop ends at the first rows that appear, so this holds just as long as the first share
  // comes in a round of events of its own.
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kOpeningRows));
  EXPECT_EQ(rows.back().text, QStringLiteral("m599"));
  frame();
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows.front().text, QStringLiteral("m100"));
  // m400 is far above the first rows and comes with the rest of the window. Marking the oldest
  // unread row of the first share would have put the mark near m599.
  EXPECT_EQ(marked_rows(), std::vector<std::string>{"m400"});
}

// A message deleted while the rest of an opening conversation's window is still being read: the
// page read in place of the one that was out marks the first unread row all the same.
TEST_F(ModelsTest, ADeleteWhileTheWindowLoadsKeepsTheFirstUnreadMark) {
  const auto ann = peer(2);
  six_hundred_read_up_to_m399(ann);
  auto& model = state->chat_messages_model();
  // Once the view's rows are in, the read of the rest of the window waits for the key.
  std::promise<void> release;
  // Counted down once the second thread has the key, so the UI thread can be sure of it before
  // going on.
  std::latch holding(1);
  std::thread holder;
  // The slot runs inside the insertion itself, which is the one moment when the view's rows are in
  // and the next read can still be held back.
  const auto hold_key = QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
    // Waits for the second share, and starts one holder at most, since later insertions call the
    // slot again.
    if (holder.joinable() || model.rowCount() < 2 * kOpeningRows) return;
    holder = std::thread([&, released = release.get_future().share()] {
      shared.at_rest_key->with([&](auto&) {
        holding.count_down();
        released.wait();
      });
    });
    // Without this wait the read of the rest could take the key before the holder does, and the
    // delete below would come too late.
    holding.wait();
  });
  shared.open_chat->set(ann.id);
  auto& updates = ModelUpdates::of(*state, shared);
  updates.open_conversation(ann.id);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!holder.joinable() && std::chrono::steady_clock::now() < limit) QCoreApplication::processEvents();
  // The slot refers to locals of this test and has done its work; the insertions still to come
  // must not reach it.
  QObject::disconnect(hold_key);
  ASSERT_TRUE(holder.joinable());
  ASSERT_EQ(model.rowCount(), 2 * kOpeningRows);

  // The friend deletes the newest message.
  shared.db->with(
      [&](storage::Connection& db) { ASSERT_TRUE(storage::delete_incoming_message_by_msg_id(db, ann.id, 600)); });
  updates.messages_removed(600, true);
  // Delivers the removal while the old read is still stuck at the key. Releasing the key first
  // would let that read finish, and the case under test would not arise.
  updates.flush();
  release.set_value();
  holder.join();
  frame();
  const auto& rows = model.rows();
  ASSERT_EQ(rows.size(), 500u);
  // With m599 gone the newest 500 are m98 + 1 to m598, so the window reaches back one row further,
  // while the oldest unread message is still m400.
  EXPECT_EQ(rows.front().text, QStringLiteral("m99"));
  EXPECT_EQ(rows.back().text, QStringLiteral("m598"));
  EXPECT_EQ(marked_rows(), std::vector<std::string>{"m400"});
}

// A message stored while its conversation opens shows once, whichever comes first: the page
// read with it, or its row gathered for the page. Each round opens the conversation anew while a
// friend's messages come in: one stored before the page is asked and shown after it, two more
// written while the page's read waits for the key (they race once it is free).
TEST_F(ModelsTest, MessagesStoredWhileTheirConversationOpensShowOnce) {
  const auto ann = peer(2);
  add_friend(ann, "Ann");
  auto& updates = ModelUpdates::of(*state, shared);
  std::uint64_t msg_id = 0;
  // Hands the event over without waiting for a frame, unlike the fixture's incoming(), so the test
  // decides when its row can show.
  const auto message_from_ann = [&] {
    ++msg_id;
    const auto ts = 1000 + static_cast<std::int64_t>(msg_id);
    net::msg::Chat chat{msg_id, ts, "m" + std::to_string(msg_id), false};
    handle_net_event(window, *state, net::ev::Incoming{std::move(chat), ann.id}, shared);
  };
  // Repeated because the last two messages race with the page's read and either may win. Three
  // messages a round make 120 in the end, well within the 500 of a window, so the whole history
  // has to be shown each time.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    updates.clear_conversation();
    shared.open_chat->set(std::nullopt);
    message_from_ann();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (updates.waiting_for_ui() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // The loop above yields but runs no events, so the row stays queued for the UI while its
    // message is already in the store. The page will then contain a message that also has a row
    // waiting.
    ASSERT_GT(updates.waiting_for_ui(), 0u) << "the first message is stored, its row not yet shown";

    std::promise<void> release;
    std::latch holding(1);
    // Takes the key before the conversation is opened, so the read of the page cannot finish until
    // both further messages have been handed over.
    std::thread holder([&, released = release.get_future()] {
      shared.at_rest_key->with([&](auto&) {
        holding.count_down();
        released.wait();
      });
    });
    holding.wait();
    shared.open_chat->set(ann.id);
    updates.open_conversation(ann.id);
    message_from_ann();
    message_from_ann();
    release.set_value();
    holder.join();
    frame();

    std::vector<std::string> shown;
    for (const auto& row : state->chat_messages_model().rows()) shown.push_back(row.text.toStdString());
    std::vector<std::string> stored;
    for (const auto& m : history(ann.id)) stored.push_back(m.body);
    // Checked before the comparison, so that a message missing from the store is not taken for one
    // missing from the view.
    ASSERT_EQ(stored.size(), msg_id);
    ASSERT_EQ(shown, stored) << "every message once, in the store's order";
  }
}

// An opening conversation fills its view from the end a few rows a frame, as many rows as the
// view's height can show at the least bubble height, then takes the rest of the window at once.
TEST_F(ModelsTest, AnOpeningConversationFillsItsViewAFewRowsAFrame) {
  // For a height of 480 the view can hold 480 / 40 + 1 = 13 rows, which takes seven slices of two
  // rows; the eighth size is the full window of 500. A height of 1200 gives 31 rows and sixteen
  // slices.
  const auto ann = peer(2);
  add_friend(ann, "Ann");
  for (int i = 0; i < 600; ++i) send_own(ann.id, 1000 + i, "m" + std::to_string(i), 1000 + i, false);
  struct Case {
    double view_height;
    int slices;  // before the rest of the window
  };
  // At least two slices; otherwise the view's height over 40 px, plus one, in rows.
  const Case cases[] = {{0, 2}, {480, 7}, {1200, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view_height);
    std::vector<int> expected;
    for (int i = 1; i <= c.slices; ++i) expected.push_back(i * static_cast<int>(kOpeningRows));
    expected.push_back(500);
    // Set before opening, since the number of slices follows from it.
    state->set_content_height(c.view_height);
    auto& updates = ModelUpdates::of(*state, shared);
    // Empties the model, so each case starts from no rows; the rows of the case before would
    // otherwise end the watch at once.
    updates.clear_conversation();
    shared.open_chat->set(ann.id);
    updates.open_conversation(ann.id);
    const auto& rows = state->chat_messages_model().rows();
    const auto growth = watch_growth(state->chat_messages_model(), 500, [&] {
      EXPECT_EQ(rows.back().text, QStringLiteral("m599")) << "the newest row stays last";
    });
    EXPECT_EQ(growth.sizes, expected);
    // Each slice waits for the frame's end after the one before.
    for (std::size_t i = 1; i + 1 < growth.at.size(); ++i) {
      EXPECT_GE(growth.at[i] - growth.at[i - 1], std::chrono::milliseconds(15)) << "slice " << i;
    }
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_EQ(rows.front().text, QStringLiteral("m100"));
  }
}

// A list read whole into an empty model shows a few rows a frame until its view could be full,
// then the rest at once, below them.
TEST_F(ModelsTest, AWholeListShowsAFewRowsAFrameUntilItsViewIsFull) {
  // Two digits in each name make the order by name the same as the order by number, and give 30
  // friends from 10 to 39.
  char name[16];
  for (std::uint8_t n = 10; n < 40; ++n) {
    std::snprintf(name, sizeof name, "Friend %02d", n);
    add_friend(peer(n), name);
  }
  struct Case {
    double view_height;
    std::vector<int> sizes;
  };
  // The view's height over 40 px, plus one, in rows, and at least four.
  const Case cases[] = {{0, {3, 6, 30}}, {200, {3, 6, 30}}, {480, {3, 6, 9, 12, 15, 30}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view_height);
    state->set_content_height(c.view_height);
    auto& updates = ModelUpdates::of(*state, shared);
    // Brings the list back to empty, because rows come in shares just when a whole read meets an
    // empty model.
    updates.clear_all();
    show_list_changes(*state, shared, ChangedLists::contacts);
    const auto& rows = state->contacts_model().rows();
    const auto growth =
        watch_growth(state->contacts_model(), 30, [&] { EXPECT_EQ(rows.front().name, QStringLiteral("Friend 10")); });
    // Three rows come at a time. A height of 480 needs 13 rows, reached with the fifth share at
    // 15; 200 needs 6, and a height of 0 still needs four, so both stop at 6 before the rest.
    EXPECT_EQ(growth.sizes, c.sizes);
    for (std::size_t i = 1; i < growth.at.size(); ++i) {
      EXPECT_GE(growth.at[i] - growth.at[i - 1], std::chrono::milliseconds(15))
          << "two shares in one frame, at " << growth.sizes[i];
    }
    // Strictly rising names show both that the rest went below the first shares and that no friend
    // appears twice.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].name, rows[i].name) << i;
  }
}

// A change to the list shows the rows a reset left for later first: a friend of them that is
// renamed meanwhile goes to its new place, and every row stays in order.
TEST_F(ModelsTest, AChangeShowsTheRestOfAListReadWhole) {
  char name[16];
  for (std::uint8_t n = 10; n < 40; ++n) {
    std::snprintf(name, sizeof name, "Friend %02d", n);
    add_friend(peer(n), name);
  }
  show_list_changes(*state, shared, ChangedLists::contacts);
  const auto& model = state->contacts_model();
  const auto& rows = model.rows();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (model.rowCount() == 0 && std::chrono::steady_clock::now() < limit) QCoreApplication::processEvents();
  // Just Friend 10 to 12 are in the model at this point, so Friend 30, renamed next, is among the
  // rows still held back.
  ASSERT_EQ(model.rowCount(), 3);
  // Changed in the store alone; the model learns of it through contact_changed(). The rows held
  // back still carry the old name.
  shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::upsert_friend_custom_name(db, peer(30).id, "Anna")); });
  ModelUpdates::of(*state, shared).contact_changed(peer(30).id);
  frame();
  ASSERT_EQ(model.rowCount(), 30);
  EXPECT_EQ(rows.front().name, QStringLiteral("Anna"));
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].name, rows[i].name) << i;
}

// A friend without a name and someone who is no friend look the same to callers: neither has a
// display name, and the caller has to fall back.
TEST_F(ModelsTest, StrangerAndNamelessFriendFallBackToTheShortId) {
  const auto anon = peer(4);
  add_friend(anon, "");
  EXPECT_FALSE(friend_display_name(shared, anon.id).has_value());
  EXPECT_FALSE(friend_display_name(shared, peer(9).id).has_value());
  open_conversation_of(peer(9).id);
}

// A draft belongs to the open conversation, so with none open nothing is written. Its outer spaces
// are kept as typed, while a text of nothing but spaces is not saved and leaves the earlier draft
// in place.
TEST_F(ModelsTest, DraftsAreSealedAndOnlyNonBlankOnesSaved) {
  const auto ann = peer(2);
  add_friend(ann, "Ann");
  state->set_draft_text(QStringLiteral("  not sent  "));
  persist_setting(*state, shared);
  EXPECT_FALSE(read_draft(shared, ann.id)) << "no conversation open";
  shared.open_chat->set(ann.id);
  persist_setting(*state, shared);
  EXPECT_EQ(read_draft(shared, ann.id), std::optional<std::string>("  not sent  "));
  // Two layers to check: the outer one says whether the query worked, the inner one whether the
  // key exists.
  auto raw = shared.db->with([&](storage::Connection& db) { return storage::get_setting(db, draft_key(ann.id)); });
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ((*raw)->find("not sent"), std::string::npos);
  state->set_draft_text(QStringLiteral("   "));
  persist_setting(*state, shared);
  EXPECT_EQ(read_draft(shared, ann.id), std::optional<std::string>("  not sent  "));
  // A draft saved in clear by an older version still comes back.
  shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::set_setting(db, draft_key(ann.id), "plain")); });
  EXPECT_EQ(read_draft(shared, ann.id), std::optional<std::string>("plain"));
  // The stored draft is in clear at this point, yet a locked app does not give it out: the lock
  // counts before the form of the stored value.
  lock();
  EXPECT_FALSE(read_draft(shared, ann.id));
}

// Closing hides the window unless the stored value is exactly "0"; "false", "00" and an empty
// value leave hiding on, as does no value at all. Without a tray the result is no, since a hidden
// window could not be brought back from there.
TEST_F(ModelsTest, CloseToTrayAndUpdateView) {
  struct Case {
    std::optional<std::string> value;
    bool tray, hides;
  } cases[] = {
      {std::nullopt, true, true}, {"0", true, false}, {"false", true, true},
      {"00", true, true},         {"", true, true},   {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    shared.db->with([&](storage::Connection& db) {
      if (c.value) {
        ASSERT_TRUE(storage::set_setting(db, "close_to_tray", *c.value));
      } else {
        // The cases share one store, so the value of an earlier case has to be removed, not just
        // left unset.
        ASSERT_TRUE(db.exec("DELETE FROM me WHERE key = 'close_to_tray'"));
      }
    });
    EXPECT_EQ(close_to_tray_enabled(shared.db, c.tray), c.hides) << c.value.value_or("<none>");
  }

  // With nothing stored yet, this pins the defaults: no known latest version, never checked,
  // stable channel.
  update_settings_view(*state, shared.db);
  EXPECT_EQ(state->current_version(), QStringLiteral("0.2.13"));
  EXPECT_EQ(state->latest_version_label(), QString());
  EXPECT_EQ(state->last_checked_label(), QStringLiteral("never"));
  EXPECT_EQ(state->release_channel(), QStringLiteral("stable"));
  shared.db->with([&](storage::Connection& db) {
    ASSERT_TRUE(storage::set_setting(db, "update_channel", "nightly"));
    ASSERT_TRUE(storage::set_setting(db, "update_latest_known_version", "0.2.14"));
    // 300 s is the start of the fifth minute, so the label stays "5m ago" even if up to 59 s pass
    // before the view is updated.
    ASSERT_TRUE(storage::set_setting(db, "update_last_checked", std::to_string(records::unix_now() - 300)));
  });
  update_settings_view(*state, shared.db);
  EXPECT_EQ(state->release_channel(), QStringLiteral("nightly"));
  EXPECT_EQ(state->latest_version_label(), QStringLiteral("0.2.14"));
  EXPECT_EQ(state->last_checked_label(), QStringLiteral("5m ago"));
}

// Demo contacts take their colour from the name, as their id is the same fixed text. The username
// is the name in lower case.
TEST(DemoRowsTest, FixedTexts) {
  auto c = demo_contact_row(QStringLiteral("Ann"), QStringLiteral("hi"), true, 3);
  EXPECT_EQ(c.endpoint_id, QStringLiteral("1111222233334444555566667777888899990000aaaabbbbccccddddeeeeffff"));
  EXPECT_EQ(c.username, QStringLiteral("ann"));
  EXPECT_EQ(c.color_index, color_index("Ann"));
  EXPECT_EQ(demo_contact_row(QString(), QString(), false, 0).color_index, 1);
  auto m = demo_message_row(true, QStringLiteral("Me"), QStringLiteral("yo"));
  // -1 sets the row apart from stored messages, whose rows carry the id of the store.
  EXPECT_EQ(m.id, QStringLiteral("-1"));
  EXPECT_EQ(m.time_label, QStringLiteral("12:34"));
}

}  // namespace
}  // namespace talvex::app

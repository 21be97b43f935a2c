// The main screen's lists while events come in: an acknowledgement at the bottom of a long
// conversation keeps every message bubble and the view where it is, the next reply scrolls
// in, and a change of the contact list keeps the sidebar where the user scrolled it and no
// row alive out of view.
#include <QPointer>

#include <algorithm>
#include <array>
#include <optional>

#include "device.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/net_events.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app::screens {
namespace {

EndpointId id_of(std::uint8_t n) { return seeded_id(n); }

class LiveListsScreen : public ::testing::Test {
 protected:
  LiveListsScreen() {
    key.mutable_bytes()[0] = 9;
    device.state.set_own_nickname(QStringLiteral("Me"));
    main = unlock_without_network(device, key, id_of(1));
  }

  void befriend(const EndpointId& id, const std::string& name) {
    device.shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::accept_request(db, id, name)); });
  }
  void store_own(const EndpointId& to, std::uint64_t msg_id, const std::string& body, std::int64_t ts) {
    device.shared.db->with([&](storage::Connection& db) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
      ASSERT_TRUE(storage::insert_message(db, key, to, id_of(1), true, {bytes, body.size()}, ts, ts, msg_id, false));
    });
  }
  void from(const EndpointId& peer, net::PeerMessage msg) {
    handle_net_event(WindowRef::here(&device.state, device.window()), device.state,
                     net::ev::Incoming{std::move(msg), peer}, device.shared);
  }
  // Ann, with 600 messages sent to her, and her conversation being opened: the message list.
  QQuickItem* open_long_conversation(const EndpointId& ann) {
    befriend(ann, "Ann");
    const std::int64_t start = storage::unix_millis() - 600000;
    for (int i = 0; i < 600; ++i) store_own(ann, 1000 + i, "message " + std::to_string(i), start + i);
    show_list_changes(device.state, device.shared, ChangedLists::contacts);
    device.state.handlers().select_chat(QString::fromStdString(storage::endpoint_id_text(ann)));
    return list("message_list");
  }
  QQuickItem* list(const char* name) { return main ? main->findChild<QQuickItem*>(QLatin1String(name)) : nullptr; }

  // Every delegate the list has made, and whether each still lives.
  static std::vector<QPointer<QQuickItem>> delegates(QQuickItem* view) {
    std::vector<QPointer<QQuickItem>> out;
    auto* content = view->property("contentItem").value<QQuickItem*>();
    for (auto* child : content->childItems()) out.emplace_back(child);
    return out;
  }

  talvex::testing::TempDir dir;
  Device device{dir.path() / "device"};
  storage::AtRestKey key;
  QQuickItem* main = nullptr;
};

TEST_F(LiveListsScreen, AnAcknowledgementKeepsTheBubblesAndTheBottom) {
  ASSERT_NE(main, nullptr);
  const auto ann = id_of(7);
  auto* messages = open_long_conversation(ann);
  ASSERT_NE(messages, nullptr);
  ASSERT_TRUE(wait_until([&] {
    return device.state.chat_messages_model().rowCount() == 500 && device.state.messages_at_bottom() &&
           messages->property("atYEnd").toBool();
  }));
  QTest::qWait(50);  // the settle pass after the jump to the end
  const auto made = delegates(messages);
  const qreal y = messages->property("contentY").toReal();

  from(ann, net::msg::Ack{1599});
  ASSERT_TRUE(wait_until([&] {
    const auto& rows = device.state.chat_messages_model().rows();
    return !rows.empty() && rows.back().delivered;
  }));
  QTest::qWait(50);
  for (const auto& d : made) EXPECT_FALSE(d.isNull()) << "a bubble was made anew";
  EXPECT_EQ(messages->property("contentY").toReal(), y);
  EXPECT_TRUE(device.state.messages_at_bottom());

  from(ann, net::msg::Chat{77, storage::unix_millis(), "the reply", false});
  ASSERT_TRUE(wait_until([&] {
    const auto& rows = device.state.chat_messages_model().rows();
    return !rows.empty() && rows.back().text == "the reply";
  }));
  EXPECT_TRUE(wait_until([&] { return messages->property("atYEnd").toBool(); })) << "the reply scrolls in";
  EXPECT_TRUE(device.state.messages_at_bottom());
  EXPECT_EQ(device.state.chat_messages_model().rowCount(), 500);
}

// Opening a long conversation fills the view from its end a few rows at a time: after every
// slice the newest message is shown at the bottom, never pushed below it by the older rows.
TEST_F(LiveListsScreen, AnOpeningConversationFillsUpFromItsEnd) {
  ASSERT_NE(main, nullptr);
  const auto ann = id_of(7);
  auto* messages = open_long_conversation(ann);
  ASSERT_NE(messages, nullptr);
  const auto& model = device.state.chat_messages_model();
  // The bottom of the newest message's bubble in the view, once the view has laid it out.
  auto newest_bottom = [&]() -> std::optional<qreal> {
    for (const auto& bubble : delegates(messages)) {
      if (bubble && bubble->isVisible() && bubble->property("body").toString() == QStringLiteral("message 599")) {
        return bubble->mapToItem(messages, QPointF(0, bubble->height())).y();
      }
    }
    return std::nullopt;
  };
  std::vector<int> slices;
  ASSERT_TRUE(wait_until([&] {
    const int rows = model.rowCount();
    if (rows == 0 || (!slices.empty() && slices.back() == rows)) return false;
    slices.push_back(rows);
    EXPECT_TRUE(wait_until([&] {
      const auto bottom = newest_bottom();
      return bottom && *bottom > messages->height() - 20 && *bottom <= messages->height() + 0.5;
    })) << "the newest message is not at the bottom with " << rows << " rows";
    return rows == 500;
  }));
  EXPECT_GT(slices.size(), 2u) << "the view filled in one go";
  EXPECT_EQ(slices.front(), static_cast<int>(kOpeningRows));
}

// A stream of replies scrolls through the list: bubbles that leave the view are used again
// for the new rows, and every bubble still shown shows the row at its place, never an old one.
TEST_F(LiveListsScreen, AStreamReusesBubblesAndShowsOnlyItsRows) {
  ASSERT_NE(main, nullptr);
  const auto ann = id_of(7);
  befriend(ann, "Ann");
  show_list_changes(device.state, device.shared, ChangedLists::contacts);
  device.state.handlers().select_chat(QString::fromStdString(storage::endpoint_id_text(ann)));
  auto* messages = list("message_list");
  ASSERT_NE(messages, nullptr);
  std::uint64_t next = 1;
  auto replies = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) {
      from(ann, net::msg::Chat{next, storage::unix_millis(), "reply " + std::to_string(next), false});
      QCoreApplication::processEvents();
    }
    const std::string last = "reply " + std::to_string(next - 1);
    ASSERT_TRUE(wait_until([&] {
      const auto& rows = device.state.chat_messages_model().rows();
      return !rows.empty() && rows.back().text.toStdString() == last &&
             messages->property("atYEnd").toBool();
    }));
    QTest::qWait(50);
  };
  replies(40);
  const auto made = delegates(messages);
  replies(200);
  const auto alive = std::count_if(made.begin(), made.end(), [](const auto& d) { return !d.isNull(); });
  EXPECT_GE(alive * 2, static_cast<long>(made.size())) << "bubbles made anew instead of reused";
  const auto& rows = device.state.chat_messages_model().rows();
  int shown = 0;
  for (const auto& bubble : delegates(messages)) {
    if (!bubble || !bubble->isVisible() || !bubble->objectName().startsWith("message_row_")) continue;
    const int index = bubble->property("index").toInt();
    ASSERT_LT(index, static_cast<int>(rows.size()));
    QQuickItem* at_index = nullptr;
    QMetaObject::invokeMethod(messages, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, at_index), Q_ARG(int, index));
    EXPECT_EQ(at_index, bubble.data()) << "a bubble kept for reuse is still shown, as row " << index << " y " << bubble->y() << " " << bubble->property("body").toString().toStdString();
    EXPECT_EQ(bubble->property("body").toString(), rows[static_cast<std::size_t>(index)].text) << "row " << index;
    ++shown;
  }
  EXPECT_GT(shown, 3);
  EXPECT_TRUE(device.state.messages_at_bottom());
}

TEST_F(LiveListsScreen, AContactChangeKeepsTheSidebarScrolled) {
  ASSERT_NE(main, nullptr);
  for (std::uint8_t i = 0; i < 60; ++i) befriend(id_of(static_cast<std::uint8_t>(10 + i)), "Friend " + std::to_string(100 + i));
  show_list_changes(device.state, device.shared, ChangedLists::contacts);
  auto* contacts = list("contact_list");
  ASSERT_NE(contacts, nullptr);
  ASSERT_TRUE(wait_until([&] { return contacts->property("contentHeight").toReal() > contacts->height() * 2; }));
  contacts->setProperty("contentY", 600);
  QTest::qWait(30);
  const qreal y = contacts->property("contentY").toReal();
  ASSERT_GT(y, 0);

  // A message for a friend low in the list, and a friend added at its top.
  from(id_of(50), net::msg::Chat{5, storage::unix_millis(), "hello", false});
  befriend(id_of(200), "Aaron");
  show_list_changes(device.state, device.shared, ChangedLists::contacts);
  ASSERT_TRUE(wait_until([&] { return device.state.unread_total() == 1; }));
  EXPECT_EQ(device.state.contacts_model().rowCount(), 61);
  EXPECT_EQ(device.state.contacts_model().rows().front().name, QStringLiteral("Aaron"));
  QTest::qWait(30);
  EXPECT_GE(contacts->property("contentY").toReal(), y) << "the list did not go back to its top";

  // Scrolled to its end, the list keeps no row of its top alive (it would stay listed in the
  // accessibility tree).
  contacts->setProperty("contentY", contacts->property("contentHeight").toReal() - contacts->height());
  EXPECT_TRUE(wait_until([&] {
    for (const auto& row : delegates(contacts)) {
      if (row && row->isVisible() && row->property("index").toInt() == 0) return false;
    }
    return true;
  })) << "the first row is still alive";
}

// A friend renamed from above the view to below its top moves once: the row at the top of the
// view stays where it was on screen.
TEST_F(LiveListsScreen, ARenameAcrossTheTopOfTheViewLeavesTheTopRowInPlace) {
  ASSERT_NE(main, nullptr);
  auto wide_id = [](int n) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = static_cast<std::uint8_t>(n);
    seed[1] = static_cast<std::uint8_t>(n >> 8);
    seed[2] = 0x5a;
    return storage::IdentityKey::from_seed(seed).public_key();
  };
  for (int i = 0; i < 500; ++i) befriend(wide_id(i), "Friend " + std::to_string(1000 + i));
  show_list_changes(device.state, device.shared, ChangedLists::contacts);
  auto* contacts = list("contact_list");
  ASSERT_NE(contacts, nullptr);
  ASSERT_TRUE(wait_until([&] { return device.state.contacts_model().rowCount() == 500; }));
  const QString first = device.state.contacts_model().rows()[1].endpoint_id;
  device.state.handlers().select_chat(first);
  ASSERT_TRUE(wait_until([&] { return device.state.selected_contact() == 1; }));
  // Row 25 at the top of the view.
  QQuickItem* row25 = nullptr;
  ASSERT_TRUE(wait_until([&] {
    QMetaObject::invokeMethod(contacts, "positionViewAtIndex", Q_ARG(int, 25), Q_ARG(int, 1));  // ListView.Beginning
    QMetaObject::invokeMethod(contacts, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row25), Q_ARG(int, 25));
    return row25 != nullptr;
  }));
  QTest::qWait(30);
  auto endpoint_of = [](QQuickItem* row) {
    auto* item = row->property("item").value<QObject*>();
    return item ? item->property("endpoint_id").toString() : QString();
  };
  auto top_row = [&]() -> QQuickItem* {
    const qreal y = contacts->property("contentY").toReal() + 1;
    QQuickItem* found = nullptr;
    QMetaObject::invokeMethod(contacts, "itemAt", Q_RETURN_ARG(QQuickItem*, found), Q_ARG(qreal, 1), Q_ARG(qreal, y));
    return found;
  };
  auto* top = top_row();
  ASSERT_NE(top, nullptr);
  const QString top_id = endpoint_of(top);
  const qreal top_y = top->mapToItem(contacts, QPointF(0, 0)).y();
  // Between the renamed row above the view and its new place below the view's top.
  const int top_index = top->property("index").toInt();
  ASSERT_GT(top_index, 1);
  ASSERT_LT(top_index, 30);

  // Below the view's top, past row 25 (its name sorts between rows 30 and 31).
  device.state.set_rename_input(QStringLiteral("Friend 1030x"));
  device.state.handlers().save_friend_name();
  ASSERT_TRUE(wait_until([&] { return device.state.contacts_model().rows()[30].endpoint_id == first; }));
  QTest::qWait(30);
  QQuickItem* same = nullptr;
  for (auto* row : contacts->property("contentItem").value<QQuickItem*>()->childItems()) {
    if (row->isVisible() && endpoint_of(row) == top_id) same = row;
  }
  ASSERT_NE(same, nullptr) << "the top row's delegate is gone";
  EXPECT_EQ(same->mapToItem(contacts, QPointF(0, 0)).y(), top_y) << "the row at the top moved on screen";
  EXPECT_EQ(device.state.selected_contact(), 30);
}

}  // namespace
}  // namespace talvex::app::screens

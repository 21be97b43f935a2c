// The composer of the real main screen and the controller's draft: drafts the controller sets
// within a frame reach the field as the last one, what the user types is the draft at once
// (also a key pressed right after a send), and a saved draft shows when its chat opens.
#include <QKeyEvent>
#include <QQuickTextDocument>
#include <QTextDocument>

#include "device.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app::screens {
namespace {

class ComposerScreen : public ::testing::Test {
 protected:
  ComposerScreen() {
    // With two friends.
    key.mutable_bytes()[0] = 9;
    main = unlock_without_network(device, key, seeded_id(1));
    for (const auto& [id, name] : {std::pair{ann, "Ann"}, std::pair{bob, "Bob"}}) {
      device.shared.db->with([&](storage::Connection& db) { EXPECT_TRUE(storage::accept_request(db, id, name)); });
    }
    show_list_changes(device.state, device.shared, ChangedLists::contacts);
    open(ann);
    // The list and the conversation read and laid out before the field is looked for.
    ModelUpdates::of(device.state, device.shared).settle();
    QQuickTest::qWaitForPolish(device.window());
    field = visible_item(main, "composer_input");
    send = visible_item(main, "send_touch");
  }

  void open(const EndpointId& peer) {
    device.state.handlers().select_chat(QString::fromStdString(storage::endpoint_id_text(peer)));
  }
  QString field_text() const { return field->property("text").toString(); }
  // The send button's own flag (a MouseArea's `enabled` is not the item's).
  bool send_enabled() const { return send->property("enabled").toBool(); }
  bool placeholder_shown() const {
    auto* site = main->findChild<QQuickItem*>(QStringLiteral("placeholder_site"));
    return site && site->property("item").value<QQuickItem*>() != nullptr;
  }
  // A key press and release handed to the window at once, with no turn of the event loop
  // between them and what came before (QTest's key clicks run the loop after each event).
  void key_now(Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(device.window(), &press);
    QCoreApplication::sendEvent(device.window(), &release);
  }
  // Until the frame that follows has been drawn.
  void next_frame() {
    QTest::qWait(40);
    QQuickTest::qWaitForPolish(device.window());
  }

  talvex::testing::TempDir dir;
  Device device{dir.path() / "device"};
  storage::AtRestKey key;
  EndpointId ann = seeded_id(7);
  EndpointId bob = seeded_id(8);
  QQuickItem* main = nullptr;
  QQuickItem* field = nullptr;
  QQuickItem* send = nullptr;
};

TEST_F(ComposerScreen, DraftsSetAndSentWithinAFrameShowOnlyTheLast) {
  ASSERT_NE(field, nullptr);
  auto* document = field->property("textDocument").value<QQuickTextDocument*>()->textDocument();
  QStringList shown;
  QObject::connect(document, &QTextDocument::contentsChanged, [&] { shown << document->toPlainText(); });
  const int rows = device.state.chat_messages_model().rowCount();

  // As the benchmark sends: the draft set, then the send handler; the text stays until stored.
  for (int i = 0; i < 3; ++i) {
    device.state.set_draft_text(QStringLiteral("tp %1").arg(i));
    EXPECT_EQ(device.state.draft_text(), QStringLiteral("tp %1").arg(i)) << "the controller reads what it set";
    device.state.handlers().send_message(false);
  }
  ASSERT_TRUE(wait_until([&] { return device.state.chat_messages_model().rowCount() == rows + 3; }));
  next_frame();
  EXPECT_EQ(device.state.chat_messages_model().rows().back().text, QStringLiteral("tp 2"));
  for (const auto& text : shown) {
    EXPECT_TRUE(text.isEmpty() || text == QStringLiteral("tp 2")) << "the field showed " << text.toStdString();
  }
  EXPECT_EQ(field_text(), QString());
  EXPECT_FALSE(send_enabled());
  EXPECT_TRUE(placeholder_shown());

  // A draft the controller leaves in place shows with the frame.
  device.state.set_draft_text(QStringLiteral("kept"));
  ASSERT_TRUE(wait_until([&] { return field_text() == QStringLiteral("kept"); }));
  EXPECT_TRUE(send_enabled());
  EXPECT_TRUE(wait_until([&] { return !placeholder_shown(); }));
}

TEST_F(ComposerScreen, TypingIsTheDraftAndAKeyRightAfterASendLandsInTheEmptyField) {
  ASSERT_NE(field, nullptr);
  device.type_into(field, "hello");
  EXPECT_EQ(device.state.draft_text(), QStringLiteral("hello"));
  EXPECT_EQ(field_text(), QStringLiteral("hello"));
  EXPECT_TRUE(send_enabled());
  EXPECT_TRUE(wait_until([&] { return !placeholder_shown(); }));

  // Return sends; the field keeps the text until it is stored. The next key, already waiting
  // in the same turn of the event loop, is neither lost nor added to the sent text: once the
  // message is stored, the field holds only what was typed after it.
  key_now(Qt::Key_Return, QStringLiteral("\r"));
  key_now(Qt::Key_X, QStringLiteral("x"));
  ASSERT_TRUE(wait_until([&] {
    const auto& rows = device.state.chat_messages_model().rows();
    return !rows.empty() && rows.back().text == QStringLiteral("hello");
  }));
  next_frame();
  EXPECT_EQ(field_text(), QStringLiteral("x"));
  EXPECT_EQ(device.state.draft_text(), QStringLiteral("x"));
  EXPECT_EQ(field->property("cursorPosition").toInt(), 1);

  device.press(Qt::Key_Backspace);
  EXPECT_EQ(device.state.draft_text(), QString());
  EXPECT_FALSE(send_enabled());
  EXPECT_TRUE(wait_until([&] { return placeholder_shown(); }));
}

TEST_F(ComposerScreen, ASavedDraftShowsWhenItsChatOpens) {
  ASSERT_NE(field, nullptr);
  device.type_into(field, "half a thought");
  persist_setting(device.state, device.shared);
  open(bob);
  EXPECT_EQ(field_text(), QString()) << "Bob's chat has no draft";
  open(ann);
  EXPECT_EQ(field_text(), QStringLiteral("half a thought")) << "shown by the time the chat is open";
  EXPECT_TRUE(send_enabled());
  EXPECT_TRUE(wait_until([&] { return !placeholder_shown(); }));
  device.type("!");
  EXPECT_EQ(device.state.draft_text(), field_text());
  EXPECT_EQ(field_text().size(), 15);
}

// The friend removed with the confirmation takes the draft in the field along: the composer left
// under "Select a friend" is empty, and so is the field once the same key is a friend again.
TEST_F(ComposerScreen, ARemovedFriendsDraftLeavesTheField) {
  ASSERT_NE(field, nullptr);
  device.type_into(field, "half a thought");
  device.state.set_remove_friend_open(true);
  auto* remove = device.overlay("RemoveFriendDialog");
  ASSERT_NE(remove, nullptr);
  device.click(visible_item(remove, "remove_button"));
  EXPECT_FALSE(device.state.chat_open());
  next_frame();
  EXPECT_EQ(field_text(), QString());
  EXPECT_EQ(device.state.draft_text(), QString());

  ModelUpdates::of(device.state, device.shared).settle();
  device.shared.db->with([&](storage::Connection& db) { EXPECT_TRUE(storage::accept_request(db, ann, "Ann")); });
  open(ann);
  next_frame();
  EXPECT_EQ(field_text(), QString());
}

}  // namespace
}  // namespace talvex::app::screens

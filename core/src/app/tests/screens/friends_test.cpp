// Two accounts in one process, each with its own window, store and runtime, against a relay and
// the username registry peer on loopback: one adds the other through the add-friend dialog (by
// a pasted endpoint id, or by @username), the request reaches the other side and is accepted,
// both see each other online, and the friend is renamed through the chat actions menu; then
// muted and unmuted in the contact profile opened from either menu, and removed through the
// profile and its confirmation while a message to him waits in the outbox.
#include <QClipboard>

#include <memory>

#include "talvex/testing/temp_dir.hpp"
#include "registry.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app::screens {
namespace {

enum class AddBy { pasted_id, username };

std::vector<storage::StoredFriend> friends_of(Device& device) {
  storage::ListReadsAllowedHere checking;
  return device.shared.db->with([](storage::Connection& db) {
    auto list = storage::list_friends(db);
    return list ? *list : std::vector<storage::StoredFriend>{};
  });
}

std::vector<storage::StoredRequest> requests_of(Device& device) {
  storage::ListReadsAllowedHere checking;
  return device.shared.db->with([](storage::Connection& db) {
    auto list = storage::list_pending_requests(db);
    return list ? *list : std::vector<storage::StoredRequest>{};
  });
}

// What the store holds of the conversation with `peer`: its messages and its outbox rows.
std::pair<std::size_t, std::size_t> conversation_of(Device& device, const std::string& peer) {
  const auto id = storage::parse_endpoint_id(peer);
  if (!id) return {0, 0};
  storage::ListReadsAllowedHere checking;
  return device.shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
    return device.shared.db->with([&](storage::Connection& db) -> std::pair<std::size_t, std::size_t> {
      if (!key) return {0, 0};
      auto messages = storage::load_messages(db, *key, *id, 500);
      auto outbox = storage::load_outbox(db, *key, *id);
      return {messages ? messages->size() : 0, outbox ? outbox->size() : 0};
    });
  });
}

// Opens the contact profile of the first friend from the chat actions menu or the row menu.
QQuickItem* open_contact_profile(Device& device, bool from_row_menu) {
  auto* main = device.screen(ui::AppScreen::Main);
  device.activate();
  if (from_row_menu) {
    device.click(visible_item(main, "contact_row_0"), Qt::RightButton);
    auto* menu = device.overlay("ChatHeaderMenu");
    if (menu == nullptr) return nullptr;
    device.click(visible_item(menu, "profile_entry"));
  } else {
    device.click(visible_item(main, "more_button"));
    auto* menu = device.overlay("ContactContextMenu");
    if (menu == nullptr) return nullptr;
    device.click(visible_item(menu, "view_profile_entry"));
  }
  return device.overlay("ContactProfileDialog");
}

bool sole_contact_online(Device& device) {
  const auto& rows = device.state.contacts_model().rows();
  return rows.size() == 1 && rows[0].online;
}

class FriendScreens : public ::testing::TestWithParam<AddBy> {
 protected:
  static void SetUpTestSuite() { registry_ = std::make_unique<Registry>(); }
  static void TearDownTestSuite() { registry_.reset(); }
  static DeviceSettings settings() { return registry_->settings(); }

  static std::unique_ptr<Registry> registry_;
};

std::unique_ptr<Registry> FriendScreens::registry_;

TEST_P(FriendScreens, AddAcceptAndRename) {
  const bool by_username = GetParam() == AddBy::username;
  talvex::testing::TempDir dir;
  Device ann(dir.path() / "ann", settings());
  Device bob(dir.path() / "bob", settings());
  create_account(ann, "ann pass");
  create_account(bob, "bob pass");
  const std::string ann_id = ann.wait_for_endpoint_id();
  const std::string bob_id = bob.wait_for_endpoint_id();
  ASSERT_FALSE(ann_id.empty());
  ASSERT_FALSE(bob_id.empty());
  // With a registry and no username yet, the bring-up asks for one, and both choose theirs in
  // that dialog.
  EXPECT_TRUE(bob.state.username_required());
  // The registry lives through both runs, so each run takes names of its own.
  const std::string bob_name = by_username ? "bob_u" : "bob_p";
  choose_username(ann, by_username ? "ann_u" : "ann_p");
  choose_username(bob, by_username ? "Bob_U" : "Bob_P");
  EXPECT_EQ(bob.setting("my_username"), std::optional<std::string>(bob_name));

  // Ann opens the dialog from the sidebar and enters Bob.
  auto* main = ann.screen(ui::AppScreen::Main);
  ASSERT_NE(main, nullptr);
  ann.activate();
  ann.click(visible_item(main, "add_friend_button"));
  auto* dialog = ann.overlay("AddFriendDialog");
  ASSERT_NE(dialog, nullptr);
  if (by_username) {
    ann.type_into(visible_item(dialog, "id_field"), "@" + bob_name);
    ann.press(Qt::Key_Return);
  } else {
    QGuiApplication::clipboard()->setText(QString::fromStdString("  " + bob_id + "\n"));
    ann.click(visible_item(dialog, "paste_button"));
    EXPECT_EQ(ann.state.add_friend_input().toStdString(), bob_id);
    ann.click(visible_item(dialog, "add_button"));
  }
  ASSERT_TRUE(wait_until([&] { return !ann.state.add_friend_open(); }, 15s))
      << ann.state.add_friend_status().toStdString();
  auto ann_friends = friends_of(ann);
  ASSERT_EQ(ann_friends.size(), 1u);
  EXPECT_EQ(records::endpoint_id_hex(ann_friends[0].endpoint_id), bob_id);
  EXPECT_EQ(ann_friends[0].username, by_username ? std::optional<std::string>(bob_name) : std::nullopt);
  EXPECT_TRUE(wait_until([&] { return ann.state.contacts_model().rows().size() == 1u; }));

  // The request shows on Bob's side.
  ASSERT_TRUE(wait_until([&] { return bob.state.contact_requests_model().rows().size() == 1; }, 15s));
  const auto request = bob.state.contact_requests_model().rows()[0];
  EXPECT_EQ(request.endpoint_id.toStdString(), ann_id);
  ASSERT_EQ(requests_of(bob).size(), 1u);
  EXPECT_TRUE(friends_of(bob).empty());

  // Bob accepts in the notifications panel.
  bob.activate();
  bob.click(visible_item(bob.screen(ui::AppScreen::Main), "bell_button"));
  auto* panel = bob.overlay("NotificationsPanel");
  ASSERT_NE(panel, nullptr);
  bob.click(visible_item(panel, "accept_button"));
  if (bob.state.notifications_open()) bob.press(Qt::Key_Escape);
  ASSERT_TRUE(wait_until([&] { return !bob.state.notifications_open(); }, 2s));
  EXPECT_TRUE(wait_until([&] { return bob.state.contact_requests_model().rows().empty(); }));
  EXPECT_TRUE(requests_of(bob).empty());
  auto bob_friends = friends_of(bob);
  ASSERT_EQ(bob_friends.size(), 1u);
  EXPECT_EQ(records::endpoint_id_hex(bob_friends[0].endpoint_id), ann_id);
  EXPECT_TRUE(wait_until([&] { return sole_contact_online(ann) && sole_contact_online(bob); }, 15s));

  // Ann renames Bob: his row, the chat actions menu, the rename dialog.
  main = ann.screen(ui::AppScreen::Main);
  ann.click(visible_item(main, "contact_row_0"));
  ASSERT_TRUE(wait_until([&] { return ann.state.chat_open() && ann.state.selected_contact() == 0; }, 2s));
  ann.click(visible_item(main, "more_button"));
  auto* menu = ann.overlay("ContactContextMenu");
  ASSERT_NE(menu, nullptr);
  ann.click(visible_item(menu, "rename_entry"));
  auto* rename = ann.overlay("RenameFriendDialog");
  ASSERT_NE(rename, nullptr);
  EXPECT_FALSE(ann.state.contact_menu_open());
  ann_friends = friends_of(ann);  // Bob's greeting may have named him since
  EXPECT_EQ(ann.state.rename_input().toStdString(), ann_friends.at(0).name);
  ann.type_into(visible_item(rename, "label_field"), "Bobby");
  ann.click(visible_item(rename, "save_button"));
  ASSERT_TRUE(wait_until([&] { return !ann.state.rename_open(); }, 2s));
  // The row shows the name once it is stored.
  ASSERT_TRUE(wait_until([&] {
    const auto& rows = ann.state.contacts_model().rows();
    return rows.size() == 1u && rows[0].name == QStringLiteral("Bobby");
  }));
  ann_friends = friends_of(ann);
  ASSERT_EQ(ann_friends.size(), 1u);
  EXPECT_EQ(ann_friends[0].name, "Bobby");
  // The label is Ann's alone.
  EXPECT_EQ(friends_of(bob).at(0).name, bob_friends[0].name);
  // Once more, the name left as it is: Return closes the dialog as Save does, and the keys
  // typed next go to the composer, which had the focus before the menu opened.
  auto* composer = visible_item(main, "composer_input");
  ann.click(composer);
  ASSERT_TRUE(wait_until([&] { return composer->hasActiveFocus(); }, 2s));
  ann.click(visible_item(main, "more_button"));
  menu = ann.overlay("ContactContextMenu");
  ASSERT_NE(menu, nullptr);
  ann.click(visible_item(menu, "rename_entry"));
  ASSERT_NE(ann.overlay("RenameFriendDialog"), nullptr);
  ann.press(Qt::Key_Return);
  ann.wait_for_overlay_gone("RenameFriendDialog");
  EXPECT_FALSE(ann.state.rename_open());
  ASSERT_TRUE(wait_until([&] { return composer->hasActiveFocus(); }, 2s));
  ann.type("hi");
  EXPECT_EQ(ann.state.draft_text(), QStringLiteral("hi"));
  EXPECT_EQ(friends_of(ann).at(0).name, "Bobby");

  // Bob signs out from his profile menu and unlocks again: a new session, a new greeting with
  // his name, and Ann's label stays.
  bob.activate();
  bob.click(visible_item(bob.screen(ui::AppScreen::Main), "avatar_button"));
  auto* profile_menu = bob.overlay("ProfileMenu");
  ASSERT_NE(profile_menu, nullptr);
  bob.click(visible_item(profile_menu, "sign_out_entry"));
  auto* sign_out = bob.overlay("SignOutDialog");
  ASSERT_NE(sign_out, nullptr);
  bob.click(visible_item(sign_out, "sign_out_button"));
  EXPECT_TRUE(wait_until([&] { return !sole_contact_online(ann); }, 15s));
  auto* unlock = bob.screen(ui::AppScreen::Unlock);
  ASSERT_NE(unlock, nullptr);
  bob.type_into(visible_item(unlock, "passphrase_field"), "bob pass");
  bob.press(Qt::Key_Return);
  ASSERT_NE(bob.screen(ui::AppScreen::Main), nullptr);
  // His first unlock with a username brings the first-use tour.
  skip_tour(bob);
  EXPECT_TRUE(wait_until([&] { return sole_contact_online(ann) && sole_contact_online(bob); }, 15s));
  EXPECT_EQ(friends_of(ann).at(0).name, "Bobby");
  EXPECT_EQ(ann.state.contacts_model().rows().at(0).name, "Bobby");

  // Ann mutes Bob in his profile opened from the chat actions menu, and unmutes him in the one
  // opened from his row's menu.
  for (const bool from_row_menu : {false, true}) {
    const bool muted = !from_row_menu;
    auto* profile = open_contact_profile(ann, from_row_menu);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(visible_item(profile, "name_text")->property("text").toString(), QStringLiteral("Bobby"));
    ann.click(visible_item(profile, "mute_row"));
    ASSERT_TRUE(wait_until([&] { return friends_of(ann).at(0).muted == muted; }, 2s));
    EXPECT_FALSE(ann.state.contact_profile_open());
    ASSERT_TRUE(wait_until([&] { return ann.state.contacts_model().rows().at(0).muted == muted; }, 2s));
  }

  // Bob goes away; Ann's message to him waits in her outbox. She removes him through his
  // profile and the confirmation: the friend, the conversation and the waiting message go.
  bob.activate();
  bob.click(visible_item(bob.screen(ui::AppScreen::Main), "avatar_button"));
  bob.click(visible_item(bob.overlay("ProfileMenu"), "sign_out_entry"));
  bob.click(visible_item(bob.overlay("SignOutDialog"), "sign_out_button"));
  ASSERT_TRUE(wait_until([&] { return !sole_contact_online(ann); }, 15s));
  ann.type_into(visible_item(ann.screen(ui::AppScreen::Main), "composer_input"), "still there?");
  ann.press(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return conversation_of(ann, bob_id).second == 1; }, 5s));
  EXPECT_GE(conversation_of(ann, bob_id).first, 1u);
  auto* profile = open_contact_profile(ann, false);
  ASSERT_NE(profile, nullptr);
  ann.click(visible_item(profile, "remove_row"));
  auto* remove = ann.overlay("RemoveFriendDialog");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(visible_item(remove, "title")->property("text").toString(), QStringLiteral("Remove Bobby?"));
  ann.click(visible_item(remove, "remove_button"));
  ASSERT_TRUE(wait_until([&] { return friends_of(ann).empty(); }, 5s));
  EXPECT_FALSE(ann.state.remove_friend_open());
  EXPECT_EQ(conversation_of(ann, bob_id), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_TRUE(wait_until([&] { return ann.state.contacts_model().rows().empty(); }, 2s));
  EXPECT_EQ(ann.state.selected_contact(), -1);
  EXPECT_EQ(ann.state.chat_messages_model().rowCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, FriendScreens, ::testing::Values(AddBy::pasted_id, AddBy::username),
                         [](const ::testing::TestParamInfo<AddBy>& info) {
                           return info.param == AddBy::username ? std::string("ByUsername")
                                                                : std::string("ByPastedId");
                         });

}  // namespace
}  // namespace talvex::app::screens

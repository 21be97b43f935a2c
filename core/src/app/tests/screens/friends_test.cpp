// Two accounts in one process, each with its own window, store and runtime, against a relay and
// the username registry peer on loopback: one adds the other through the add-friend dialog (by
// a pasted endpoint id, or by @username), the request reaches the other side and is accepted,
// both see each other online, and the friend is renamed through the chat actions menu.
#include <QClipboard>

#include <cstdlib>
#include <memory>

#include "../temp_dir.hpp"
#include "device.hpp"
#include "peer_process.hpp"
#include "relay_process.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/storage/friends.hpp"
#include "test_keys.hpp"

namespace talvex::app::screens {
namespace {

enum class AddBy { pasted_id, username };

std::vector<storage::StoredFriend> friends_of(Device& device) {
  return device.shared.db->with([](storage::Connection& db) {
    auto list = storage::list_friends(db);
    return list ? *list : std::vector<storage::StoredFriend>{};
  });
}

std::vector<storage::StoredRequest> requests_of(Device& device) {
  return device.shared.db->with([](storage::Connection& db) {
    auto list = storage::list_pending_requests(db);
    return list ? *list : std::vector<storage::StoredRequest>{};
  });
}

bool sole_contact_online(Device& device) {
  const auto& rows = device.state.contacts_model().rows();
  return rows.size() == 1 && rows[0].online;
}

class FriendScreens : public ::testing::TestWithParam<AddBy> {
 protected:
  static void SetUpTestSuite() {
    relay_ = std::make_unique<relay::testing::RelayProcess>();
    names_ = std::make_unique<talvex::testing::PeerProcess>(
        TALVEX_NAME_PEER_BIN,
        std::vector<std::string>{"--key", codec::hex_encode(talvex::testing::seed(0x71)), "--relay", relay_->url()});
    // Read by the controllers on every use: dialling by id, the registry and its reach.
    setenv("TALVEX_RELAY", relay_->url().c_str(), 1);
    setenv("TALVEX_NAME_PEER", records::endpoint_id_hex(names_->id()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
    unsetenv("TALVEX_NAME_PEER");
    names_.reset();
    relay_.reset();
  }

  static DeviceSettings settings() { return DeviceSettings{relay_->url()}; }

  static std::unique_ptr<relay::testing::RelayProcess> relay_;
  static std::unique_ptr<talvex::testing::PeerProcess> names_;
};

std::unique_ptr<relay::testing::RelayProcess> FriendScreens::relay_;
std::unique_ptr<talvex::testing::PeerProcess> FriendScreens::names_;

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
  // With a registry and no username yet, the bring-up asks for one.
  EXPECT_TRUE(bob.state.username_open());
  EXPECT_TRUE(bob.state.username_required());

  if (by_username) {
    // The username dialog has no screen part yet: the test hands over what its field and
    // button would.
    bob.state.set_username_input(QStringLiteral("Bob_B"));
    bob.state.register_username();
    ASSERT_TRUE(wait_until([&] { return bob.state.own_username() == "bob_b"; }, 15s))
        << bob.state.username_status().toStdString();
    EXPECT_EQ(bob.setting("my_username"), std::optional<std::string>("bob_b"));
    EXPECT_FALSE(bob.state.username_open());
  }

  // Ann opens the dialog from the sidebar and enters Bob.
  auto* main = ann.screen(5);
  ASSERT_NE(main, nullptr);
  ann.activate();
  ann.click(visible_item(main, "add_friend_button"));
  auto* dialog = ann.overlay("AddFriendDialog");
  ASSERT_NE(dialog, nullptr);
  if (by_username) {
    ann.type_into(visible_item(dialog, "id_field"), "@bob_b");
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
  EXPECT_EQ(ann_friends[0].username, by_username ? std::optional<std::string>("bob_b") : std::nullopt);
  EXPECT_EQ(ann.state.contacts_model().rows().size(), 1u);

  // The request shows on Bob's side.
  ASSERT_TRUE(wait_until([&] { return bob.state.contact_requests_model().rows().size() == 1; }, 15s));
  const auto request = bob.state.contact_requests_model().rows()[0];
  EXPECT_EQ(request.endpoint_id.toStdString(), ann_id);
  ASSERT_EQ(requests_of(bob).size(), 1u);
  EXPECT_TRUE(friends_of(bob).empty());

  // Bob accepts. The panel that lists requests has no screen part yet: the test hands over the
  // row as its accept entry would.
  bob.state.accept_friend_request(request.endpoint_id, request.claimed_name);
  EXPECT_TRUE(bob.state.contact_requests_model().rows().empty());
  EXPECT_TRUE(requests_of(bob).empty());
  auto bob_friends = friends_of(bob);
  ASSERT_EQ(bob_friends.size(), 1u);
  EXPECT_EQ(records::endpoint_id_hex(bob_friends[0].endpoint_id), ann_id);
  EXPECT_TRUE(wait_until([&] { return sole_contact_online(ann) && sole_contact_online(bob); }, 15s));

  // Ann renames Bob: his row, the chat actions menu, the rename dialog.
  main = ann.screen(5);
  ann.click(visible_item(main, "contact_row_0"));
  ASSERT_TRUE(wait_until([&] { return ann.state.chat_open() && ann.state.selected_contact() == 0; }, 2s));
  ann.click(visible_item(main, "more_button"));
  auto* menu = ann.overlay("ContactContextMenu");
  ASSERT_NE(menu, nullptr);
  ann.click(visible_item(menu, "rename_entry"));
  auto* rename = ann.overlay("RenameFriendDialog");
  ASSERT_NE(rename, nullptr);
  EXPECT_FALSE(ann.state.contact_menu_open());
  EXPECT_EQ(ann.state.rename_input().toStdString(), ann_friends[0].name);
  ann.type_into(visible_item(rename, "label_field"), "Bobby");
  ann.click(visible_item(rename, "save_button"));
  ASSERT_TRUE(wait_until([&] { return !ann.state.rename_open(); }, 2s));
  ann_friends = friends_of(ann);
  ASSERT_EQ(ann_friends.size(), 1u);
  EXPECT_EQ(ann_friends[0].name, "Bobby");
  ASSERT_EQ(ann.state.contacts_model().rows().size(), 1u);
  EXPECT_EQ(ann.state.contacts_model().rows()[0].name, "Bobby");
  // The label is Ann's alone.
  EXPECT_EQ(friends_of(bob).at(0).name, bob_friends[0].name);

  // Bob locks and unlocks: a new session, a new greeting with his name, and Ann's label stays.
  bob.state.sign_out();
  EXPECT_TRUE(wait_until([&] { return !sole_contact_online(ann); }, 15s));
  auto* unlock = bob.screen(4);
  ASSERT_NE(unlock, nullptr);
  bob.type_into(visible_item(unlock, "passphrase_field"), "bob pass");
  bob.press(Qt::Key_Return);
  ASSERT_NE(bob.screen(5), nullptr);
  EXPECT_TRUE(wait_until([&] { return sole_contact_online(ann) && sole_contact_online(bob); }, 15s));
  EXPECT_EQ(friends_of(ann).at(0).name, "Bobby");
  EXPECT_EQ(ann.state.contacts_model().rows().at(0).name, "Bobby");
}

INSTANTIATE_TEST_SUITE_P(Ways, FriendScreens, ::testing::Values(AddBy::pasted_id, AddBy::username),
                         [](const ::testing::TestParamInfo<AddBy>& info) {
                           return info.param == AddBy::username ? std::string("ByUsername")
                                                                : std::string("ByPastedId");
                         });

}  // namespace
}  // namespace talvex::app::screens

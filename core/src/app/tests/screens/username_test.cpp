// The username dialog against the registry peer: an account restored from its words on another
// data directory takes its own username back, and a name another account holds stays taken.
#include "talvex/testing/temp_dir.hpp"
#include "registry.hpp"

namespace talvex::app::screens {
namespace {

// The account of `words` restored through the welcome and restore screens.
void restore_account(Device& device, const std::string& words, std::string_view passphrase) {
  auto* welcome = device.screen(ui::AppScreen::Welcome);
  ASSERT_NE(welcome, nullptr);
  device.activate();
  device.click(visible_item(welcome, "restore_button"));
  auto* restore = device.screen(ui::AppScreen::Restore);
  ASSERT_NE(restore, nullptr);
  device.type_into(visible_item(restore, "phrase_input"), words);
  device.type_into(visible_item(restore, "passphrase_field"), passphrase);
  device.click(visible_item(restore, "restore_button"));
  ASSERT_NE(device.screen(ui::AppScreen::Main), nullptr);
}

TEST(UsernameScreens, ARestoredAccountTakesItsNameBackAnotherFindsItTaken) {
  talvex::testing::TempDir dir;
  Registry registry;
  std::string words;
  std::string first_id;
  {
    Device first(dir.path() / "first", registry.settings());
    words = make_account(first, "river stone").toStdString();
    choose_username(first, "cat");
    EXPECT_EQ(first.setting("my_name_seq"), std::optional<std::string>("1"));
    // Claimed again from the profile: the registry holds the name at 2, under a claim that no
    // claim at 1 equals, whenever it was signed.
    first.state.open_username_dialog();
    first.state.set_username_input(QStringLiteral("cat"));
    first.state.register_username();
    ASSERT_TRUE(wait_until([&] { return first.setting("my_name_seq") == std::optional<std::string>("2"); }, 15s))
        << first.state.username_status().toStdString();
    first_id = first.wait_for_endpoint_id();
  }

  // The restored store counts its claims from 0 again.
  Device restored(dir.path() / "restored", registry.settings());
  restore_account(restored, words, "lake tree");
  EXPECT_EQ(restored.wait_for_endpoint_id(), first_id);
  choose_username(restored, "cat");
  EXPECT_EQ(restored.setting("my_username"), std::optional<std::string>("cat"));
  EXPECT_EQ(restored.setting("my_name_seq"), std::optional<std::string>("3"));

  Device other(dir.path() / "other", registry.settings());
  make_account(other, "sea wind");
  auto* dialog = other.overlay("UsernameDialog");
  ASSERT_NE(dialog, nullptr);
  other.activate();
  other.type_into(visible_item(dialog, "username_field"), "cat");
  other.click(visible_item(dialog, "primary_button"));
  const QString taken = QStringLiteral("@cat is taken. Choose another username.");
  ASSERT_TRUE(wait_until([&] { return other.state.username_status() == taken; }, 15s))
      << other.state.username_status().toStdString();
  EXPECT_FALSE(other.state.username_busy());
  EXPECT_TRUE(other.state.username_open());
  EXPECT_EQ(other.state.own_username(), "");
  EXPECT_EQ(other.setting("my_username"), std::nullopt);
}

}  // namespace
}  // namespace talvex::app::screens

// The backup phrase dialog and the invite dialog with the real handlers and store: a user who
// chose "Maybe later" reveals the words from the profile menu, and copies the invite link and
// the id to the clipboard.
#include <QClipboard>

#include "talvex/testing/temp_dir.hpp"
#include "registry.hpp"

namespace talvex::app::screens {
namespace {

QQuickItem* badge(Device& device) { return visible_item(device.screen(ui::AppScreen::Main), QStringLiteral("main_screen_badge")); }

TEST(BackupAndInviteScreens, RevealAfterMaybeLaterThenCopyTheInvite) {
  talvex::testing::TempDir dir;
  Registry registry;
  Device device(dir.path() / "ann", registry.settings());
  const std::string passphrase = "river stone";
  const QString words = make_account(device, passphrase, "postpone_button");
  choose_username(device, "ann");
  ASSERT_EQ(words.split(' ').size(), 24);
  EXPECT_TRUE(device.state.backup_reminder());
  EXPECT_EQ(device.setting("backup_acknowledged"), std::optional<std::string>("0"));
  const std::string own_id = device.wait_for_endpoint_id();
  ASSERT_NE(badge(device), nullptr);

  auto* dialog = open_from_profile_menu(device, "backup_entry", "BackupPhraseDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(device.state.backup_dialog_step(), ui::BackupDialogStep::PassphrasePrompt);

  // A wrong passphrase: the error line, the typed text stays.
  auto* field = visible_item(dialog, "passphrase_field");
  device.type_into(field, "river stones");
  device.press(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return visible_item(dialog, "error_text") != nullptr; }));
  EXPECT_EQ(visible_item(dialog, "error_text")->property("text").toString(), "wrong passphrase");
  EXPECT_EQ(device.state.reveal_passphrase_input().toStdString(), "river stones");
  EXPECT_EQ(device.state.backup_dialog_step(), ui::BackupDialogStep::PassphrasePrompt);

  // The right one by the button: the account's own words, and no passphrase left behind.
  device.type_into(field, passphrase);
  device.click(visible_item(dialog, "reveal_button"));
  ASSERT_TRUE(wait_until([&] { return visible_item(dialog, "phrase_field") != nullptr; }));
  EXPECT_EQ(visible_item(dialog, "phrase_field")->property("text").toString(), words);
  EXPECT_EQ(device.state.reveal_passphrase_input(), "");
  EXPECT_EQ(device.state.reveal_error(), "");
  EXPECT_TRUE(device.state.backup_reminder());

  device.click(visible_item(dialog, "done_button"));
  ASSERT_TRUE(wait_until([&] { return device.state.backup_dialog_step() == ui::BackupDialogStep::Closed; }));
  EXPECT_FALSE(device.state.backup_reminder());
  EXPECT_EQ(device.setting("backup_acknowledged"), std::optional<std::string>("1"));
  EXPECT_EQ(device.state.revealed_phrase(), "");
  EXPECT_TRUE(wait_until([&] { return badge(device) == nullptr; }));

  // The invite: the link and the id on the clipboard, each reported by the toast.
  auto* invite = open_from_profile_menu(device, "invite_entry", "InviteDialog");
  ASSERT_NE(invite, nullptr);
  const QString link = device.state.invite_link();
  // With a username the link is its short form.
  EXPECT_TRUE(link.endsWith(QStringLiteral("/add/@ann"))) << link.toStdString();
  EXPECT_EQ(visible_item(invite, "link_text")->property("text").toString(), link);
  EXPECT_EQ(visible_item(invite, "id_text")->property("text").toString().toStdString(), own_id);
  EXPECT_EQ(visible_item(invite, "qr_image")->property("status").toInt(), 1);  // Image.Ready

  QGuiApplication::clipboard()->clear();
  device.click(visible_item(invite, "copy_link_button"));
  EXPECT_TRUE(wait_until([&] { return QGuiApplication::clipboard()->text() == link; }));
  EXPECT_EQ(device.state.toast_text(), "Copied");
  device.state.set_toast_text({});
  device.click(visible_item(invite, "copy_id_button"));
  EXPECT_TRUE(wait_until([&] { return QGuiApplication::clipboard()->text().toStdString() == own_id; }));
  EXPECT_EQ(device.state.toast_text(), "Copied");

  device.press(Qt::Key_Escape);
  EXPECT_TRUE(wait_until([&] { return !device.state.invite_open(); }));
}

}  // namespace
}  // namespace talvex::app::screens

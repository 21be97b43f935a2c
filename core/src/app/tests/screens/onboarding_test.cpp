// The first-run screens with the real handlers and store: an account created through the
// screens, its 24 words, the confirmation, locking and unlocking, and the same account restored
// from the words on a second data directory.
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <sstream>
#include <vector>

#include "talvex/testing/temp_dir.hpp"
#include "device.hpp"
#include "talvex/storage/identity.hpp"

namespace talvex::app::screens {
namespace {

std::vector<std::string> words_of(const QString& text) {
  std::istringstream in(text.toStdString());
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The screen's error line as shown; empty while the line is absent.
QString error_line(QQuickItem* screen) {
  auto* cell = visible_item(screen, QStringLiteral("error_line"));
  auto* line = cell ? cell->property("item").value<QObject*>() : nullptr;
  return line ? line->property("text").toString() : QString();
}

std::optional<std::string> stored_identity(Device& device, const std::string& passphrase) {
  return device.shared.db->with([&](storage::Connection& db) -> std::optional<std::string> {
    auto unlocked = storage::unlock(db, passphrase, kLightKdf);
    if (!unlocked) return std::nullopt;
    return records::endpoint_id_hex(unlocked->identity_key.public_key());
  });
}

// The main screen's QML, loaded ahead by a submit that leads to it: ready, and the very file
// the screen's slot loads, so that the slot finds it loaded. False while none was started.
bool main_screen_loaded_ahead(Device& device) {
  auto* slot = device.window()->findChild<QObject*>(QStringLiteral("screen_slot_5"));
  auto* engine = qmlEngine(device.window());
  if (slot == nullptr || engine == nullptr) return false;
  // The slot names its file relative to the window's.
  const QUrl source = qmlContext(slot)->resolvedUrl(slot->property("source").toUrl());
  for (auto* component : engine->findChildren<QQmlComponent*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (component->url() == source) return component->isReady();
  }
  return false;
}

bool account_running(Device& device) {
  return device.shared.identity_key->with([](auto& key) { return key.has_value(); });
}

TEST(OnboardingScreens, CreateConfirmLockUnlockThenRestoreElsewhere) {
  talvex::testing::TempDir dir;
  const std::string passphrase = "river stone";
  std::string phrase;
  std::string own_id;
  {
    Device device(dir.path() / "first");
    auto* welcome = device.screen(ui::AppScreen::Welcome);
    ASSERT_NE(welcome, nullptr);
    device.activate();
    device.click(visible_item(welcome, "create_button"));

    // Two passphrases that differ, then the same twice.
    auto* create = device.screen(ui::AppScreen::SetPassphrase);
    ASSERT_NE(create, nullptr);
    ASSERT_EQ(create->objectName(), "SetPassphraseScreen");
    device.type_into(visible_item(create, "passphrase_field"), passphrase);
    device.type_into(visible_item(create, "repeat_field"), "river stonf");
    device.click(visible_item(create, "create_button"));
    EXPECT_TRUE(wait_until([&] { return error_line(create) == "passphrases do not match"; }));
    EXPECT_EQ(device.state.screen(), ui::AppScreen::SetPassphrase);
    Device::wait_for_submit_gate(create);
    EXPECT_FALSE(main_screen_loaded_ahead(device));
    device.type_into(visible_item(create, "repeat_field"), passphrase);
    EXPECT_EQ(device.state.passphrase_repeat_input().toStdString(), passphrase);
    device.click(visible_item(create, "create_button"));
    // The main screen loads meanwhile, so that its arrival holds the UI thread for less.
    EXPECT_TRUE(wait_until([&] { return main_screen_loaded_ahead(device); }));

    // The words on the screen are the new identity's.
    auto* backup = device.screen(ui::AppScreen::SaveBackupPhrase);
    ASSERT_NE(backup, nullptr);
    ASSERT_EQ(backup->objectName(), "SaveBackupPhraseScreen");
    auto* shown = visible_item(backup, "phrase_field");
    ASSERT_NE(shown, nullptr);
    const QString words = shown->property("text").toString();
    EXPECT_EQ(words_of(words).size(), 24u);
    EXPECT_EQ(words, device.state.new_backup_phrase());
    phrase = words.toStdString();
    EXPECT_EQ(device.state.passphrase_input(), "");
    EXPECT_TRUE(stored_identity(device, passphrase).has_value());
    EXPECT_EQ(device.setting("backup_acknowledged"), std::nullopt);
    EXPECT_FALSE(account_running(device));

    device.click(visible_item(backup, "confirm_button"));
    ASSERT_NE(device.screen(ui::AppScreen::Main), nullptr);
    EXPECT_EQ(device.setting("backup_acknowledged"), std::optional<std::string>("1"));
    EXPECT_FALSE(device.state.backup_reminder());
    EXPECT_EQ(device.state.new_backup_phrase(), "");
    own_id = device.wait_for_endpoint_id();
    EXPECT_EQ(std::optional<std::string>(own_id), stored_identity(device, passphrase));

    // Lock. The profile menu that offers signing out has no screen part yet, so the test
    // calls its callback, as that menu's entry would.
    device.state.sign_out();
    auto* unlock = device.screen(ui::AppScreen::Unlock);
    ASSERT_NE(unlock, nullptr);
    ASSERT_EQ(unlock->objectName(), "UnlockScreen");
    EXPECT_FALSE(account_running(device));
    EXPECT_FALSE(device.shared.at_rest_key->get().has_value());
    EXPECT_EQ(device.state.own_endpoint_id(), "");

    // A wrong passphrase by the button: the error line, and the field keeps what was typed.
    device.type_into(visible_item(unlock, "passphrase_field"), "river stones");
    device.click(visible_item(unlock, "unlock_button"));
    EXPECT_TRUE(wait_until([&] { return error_line(unlock) == "wrong passphrase"; }));
    EXPECT_EQ(device.state.screen(), ui::AppScreen::Unlock);
    EXPECT_EQ(device.state.passphrase_input(), "river stones");
    EXPECT_FALSE(account_running(device));

    // The right one by Return.
    Device::wait_for_submit_gate(unlock);
    device.type_into(visible_item(unlock, "passphrase_field"), passphrase);
    device.press(Qt::Key_Return);
    ASSERT_NE(device.screen(ui::AppScreen::Main), nullptr);
    EXPECT_EQ(device.state.onboarding_error(), "");
    EXPECT_EQ(device.state.passphrase_input(), "");
    EXPECT_TRUE(account_running(device));
    EXPECT_EQ(device.wait_for_endpoint_id(), own_id);
  }
  ASSERT_EQ(words_of(QString::fromStdString(phrase)).size(), 24u);

  Device device(dir.path() / "second");
  auto* welcome = device.screen(ui::AppScreen::Welcome);
  ASSERT_NE(welcome, nullptr);
  device.activate();
  device.click(visible_item(welcome, "restore_button"));
  auto* restore = device.screen(ui::AppScreen::Restore);
  ASSERT_NE(restore, nullptr);
  ASSERT_EQ(restore->objectName(), "RestoreScreen");

  // One word short first: no valid phrase at all.
  const std::string short_phrase = phrase.substr(0, phrase.rfind(' '));
  device.type_into(visible_item(restore, "phrase_input"), short_phrase);
  device.type_into(visible_item(restore, "passphrase_field"), "lake tree");
  device.click(visible_item(restore, "restore_button"));
  EXPECT_TRUE(wait_until(
      [&] { return error_line(restore) == "restore failed: parse mnemonic"; }))
      << device.state.onboarding_error().toStdString();
  EXPECT_EQ(device.state.screen(), ui::AppScreen::Restore);
  EXPECT_FALSE(account_running(device));

  Device::wait_for_submit_gate(restore);
  device.type_into(visible_item(restore, "phrase_input"), phrase);
  EXPECT_EQ(device.state.restore_phrase_input().toStdString(), phrase);
  device.click(visible_item(restore, "restore_button"));
  ASSERT_NE(device.screen(ui::AppScreen::Main), nullptr);
  EXPECT_EQ(device.state.onboarding_error(), "");
  EXPECT_EQ(device.state.restore_phrase_input(), "");
  EXPECT_EQ(device.state.passphrase_input(), "");
  EXPECT_EQ(device.setting("backup_acknowledged"), std::optional<std::string>("1"));
  EXPECT_FALSE(device.state.backup_reminder());
  EXPECT_EQ(device.wait_for_endpoint_id(), own_id);
  // The second directory holds the same identity under its own passphrase.
  EXPECT_EQ(stored_identity(device, "lake tree"), std::optional<std::string>(own_id));
  EXPECT_EQ(stored_identity(device, passphrase), std::nullopt);
}

}  // namespace
}  // namespace talvex::app::screens

// Nickname and username, invite and copy actions, update actions, toggles and the window frame.
#include <QClipboard>

#include "fixture.hpp"
#include "talvex/app/actions/clipboard.hpp"
#include "talvex/app/actions/names.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/friends.hpp"

namespace talvex::app::testing {
namespace {

// Runs the profile, username, invite, update and window actions on the AppState and checks what
// each leaves behind. Results are looked for in three places: the state the views read, the
// settings in the store, and the commands queued for the network, which sent() hands out once
// each. The account is unlocked without a network and the name registry is unreachable, so the
// outcome of a registration is passed in directly by the test. A restart is counted in exits
// instead of ending the program.
class ProfileTest : public ActionsTest {
 protected:
  void SetUp() override {
    name_an_unreachable_registry();
    unlocked_without_network();
  }
  // The environment belongs to the whole process, so a value left here would reach the tests that
  // run later.
  void TearDown() override { unsetenv("TALVEX_NAME_PEER"); }
};

TEST_F(ProfileTest, Nickname) {
  // Sets the shown name only; the setting stays absent until a save succeeds, which the check
  // after the blank input relies on.
  app.set_own_nickname("Old");
  app.open_nickname_dialog();
  EXPECT_EQ(app.nickname_input(), "Old");
  EXPECT_TRUE(app.nickname_open());
  app.set_nickname_input(" \t ");
  app.save_nickname();
  EXPECT_TRUE(app.nickname_open());
  EXPECT_EQ(setting("nickname"), std::nullopt);

  // Blanks at both ends are cut before the name is stored, shown and sent.
  app.set_nickname_input("  ßeta ");
  app.save_nickname();
  EXPECT_FALSE(app.nickname_open());
  EXPECT_EQ(setting("nickname"), std::optional<std::string>("ßeta"));
  EXPECT_EQ(app.own_nickname(), "ßeta");
  // The upper case of ß is two letters, so an initial can be longer than one character.
  EXPECT_EQ(app.own_initial(), "SS");
  auto commands = sent();
  // One command for two saves: the blank name was refused without telling the network.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<net::cmd::SetName>(commands[0]).name, "ßeta");

  // Opened by the flag, since open_nickname_dialog() would fill the input with the current name.
  // Closing must not clear what was typed.
  app.set_nickname_open(true);
  app.set_nickname_input("kept");
  app.close_nickname_dialog();
  EXPECT_FALSE(app.nickname_open());
  EXPECT_EQ(app.nickname_input(), "kept");
}

TEST_F(ProfileTest, UsernameValidationOrder) {
  struct Case {
    const char* input;
    const char* status;
  };
  // Each input breaks a single rule, so the status names that rule and no other. The lengths 3 and
  // 20 themselves are allowed; the first two inputs have 2 and 22 characters.
  const Case cases[] = {
      {"ab", "Invalid: username must be 3-20 characters, got 2"},
      {"a_very_long_username_x", "Invalid: username must be 3-20 characters, got 22"},
      {"1abc", "Invalid: username must start with a letter a-z"},
      {"abc_", "Invalid: username must not end with '_'"},
      {"ab-c", "Invalid: username may only contain a-z, 0-9, and '_'"},
      {"a__b", "Invalid: username must not contain consecutive '_'"},
  };
  for (const auto& c : cases) {
    app.set_username_input(c.input);
    app.register_username();
    EXPECT_EQ(app.username_status().toStdString(), c.status) << c.input;
    // A flag left on would make the next attempt do nothing, as a registration under way blocks
    // another.
    EXPECT_FALSE(app.username_busy());
  }
}

TEST_F(ProfileTest, UsernameNeedsAnUnlockedAccount) {
  // The name is valid, so the missing key is the only ground for refusal.
  shared.identity_key->set(std::nullopt);
  app.set_username_input("blue_cat");
  app.register_username();
  EXPECT_EQ(app.username_status(), "Locked — unlock first.");
  EXPECT_FALSE(app.username_busy());
}

TEST_F(ProfileTest, UsernameRegistrationInFlightIsNotStartedTwice) {
  // Blanks and capitals are accepted here, so the input is put in its plain form before the rules
  // are applied.
  app.set_username_input("  Blue_Cat ");
  app.register_username();
  EXPECT_TRUE(app.username_busy());
  EXPECT_EQ(app.username_status(), "Registering…");
  // Cleared so that a second start would be seen: it would write the registering text again.
  app.set_username_status("");
  app.register_username();
  EXPECT_EQ(app.username_status(), "");
}

TEST_F(ProfileTest, UsernameOutcome) {
  struct Case {
    std::optional<std::string> nickname;
    const char* shown;
    bool announced;
  };
  // The stored nickname decides. When it is absent, blank or "me", the username takes its place
  // and is announced; a chosen name such as "Ann" stays and nothing is sent.
  const Case cases[] = {{std::nullopt, "blue_cat", true},
                        {"me", "blue_cat", true},
                        {"  ", "blue_cat", true},
                        {"Ann", "Ann", false}};
  for (const auto& c : cases) {
    // Each case starts without the nickname the one before it stored, so the first really tests an
    // absent setting.
    shared.db->with([](storage::Connection& db) { ASSERT_TRUE(db.exec("DELETE FROM me WHERE key = 'nickname'")); });
    if (c.nickname) put_setting("nickname", *c.nickname);
    // The shown name is "Ann" in all cases, so a result of "blue_cat" proves that the stored value
    // was consulted and not the shown one.
    app.set_own_nickname("Ann");
    app.set_username_busy(true);
    app.set_username_open(true);
    app.set_username_required(true);
    username_registered_on_ui(app, RegisterOutcome(std::uint64_t{7}), "blue_cat", shared);
    EXPECT_FALSE(app.username_busy());
    EXPECT_EQ(setting("my_username"), std::optional<std::string>("blue_cat"));
    EXPECT_EQ(setting("my_name_seq"), std::optional<std::string>("7"));
    EXPECT_EQ(app.own_username_label(), "@blue_cat");
    EXPECT_EQ(app.own_username(), "blue_cat");
    EXPECT_EQ(app.own_nickname().toStdString(), c.shown);
    // Reading the queue empties it, so the count belongs to this case alone.
    EXPECT_EQ(sent().size(), c.announced ? 1u : 0u);
    EXPECT_FALSE(app.username_open());
    EXPECT_FALSE(app.username_required());
  }
  app.set_username_busy(true);
  app.set_username_input("typed");
  // A failure ends the busy state and shows the registry's text unchanged. The input stays, so
  // that the user can try again without typing the name anew.
  username_registered_on_ui(app, RegisterOutcome(fail("registry busy, retry in 10ms")), "x", shared);
  EXPECT_FALSE(app.username_busy());
  EXPECT_EQ(app.username_status(), "registry busy, retry in 10ms");
  EXPECT_EQ(app.username_input(), "typed");
}

TEST_F(ProfileTest, UsernameDialogModes) {
  app.set_username_status("x");
  app.open_username_dialog();
  EXPECT_TRUE(app.username_open());
  EXPECT_EQ(app.username_status(), "");
  app.close_username_dialog();
  EXPECT_FALSE(app.username_open());
  app.set_username_open(true);
  // While a username is required the dialog cannot be closed by the user; a successful
  // registration clears this flag and closes it.
  app.set_username_required(true);
  app.close_username_dialog();
  EXPECT_TRUE(app.username_open());
}

TEST_F(ProfileTest, InviteDialog) {
  struct Case {
    const char* label;
    const char* id;
    const char* link;
  };
  // The link is made from the username when the label holds one. The label "@@" does not, so the
  // endpoint id "abc" is used.
  const Case cases[] = {
      {"@blue_cat", "", "https://talvex.example/add/@blue_cat"},
      {"@@", "abc", "https://talvex.example/add/abc"},
  };
  for (const auto& c : cases) {
    app.set_own_username_label(c.label);
    app.set_own_endpoint_id(c.id);
    app.open_invite();
    EXPECT_TRUE(app.invite_open());
    EXPECT_EQ(app.invite_link().toStdString(), c.link);
  }
  // The last case left the label "@@" behind, so the username is set again before the code is
  // drawn.
  app.set_own_username_label("@blue_cat");
  app.open_invite();
  EXPECT_TRUE(app.invite_link().endsWith("blue_cat"));
  const QImage image = app.invite_qr();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), image.height());
  EXPECT_EQ(image.width() % 8, 0);
  // No quiet zone: the finder pattern starts at the image's corner.
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));
  app.close_invite();
  EXPECT_FALSE(app.invite_open());
  // Closing leaves the image in place and only hides the dialog.
  EXPECT_EQ(app.invite_qr(), image);

  app.copy_invite_link();
  EXPECT_EQ(app.toast_text(), "Copied");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), app.invite_link());
  // Emptied first, so that a toast for the missing id would be noticed: with no id there is
  // nothing to copy.
  app.set_toast_text("");
  app.set_own_endpoint_id("");
  app.copy_my_id();
  EXPECT_EQ(app.toast_text(), "");
  app.set_own_endpoint_id("abcdef");
  app.copy_my_id();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "abcdef");
  EXPECT_FALSE(qr_code_image("").has_value());
}

TEST_F(ProfileTest, UpdateSettingsAndBanners) {
  // Without a release peer: a notice for the dialog, no failure for the panel.
  app.check_for_updates();
  EXPECT_EQ(app.update_notice(), "No release peer configured — auto-update disabled.");
  EXPECT_EQ(app.update_status(), "");
  EXPECT_EQ(app.update_state(), ui::UpdateState::Idle);
  EXPECT_EQ(app.notification_count(), 0);
  EXPECT_FALSE(app.update_checking());
  EXPECT_TRUE(update_checks.empty());
  // Set for this one call and removed right after it, since other tests in the process expect no
  // release peer.
  setenv("TALVEX_RELEASE_PEER", records::endpoint_id_hex(peer_id(9)).c_str(), 1);
  app.check_for_updates();
  unsetenv("TALVEX_RELEASE_PEER");
  EXPECT_EQ(app.update_notice(), "") << "a check under way replaces the notice";
  EXPECT_TRUE(app.update_checking());
  EXPECT_EQ(update_checks, std::vector<p2p::EndpointId>{peer_id(9)});

  // Only the exact text "beta" selects that channel; other case, a leading blank or an empty text
  // give "stable". "beta" comes last because the check after open_updates() expects it.
  for (const char* channel : {"Beta", " beta", "", "beta"}) {
    app.set_update_channel(channel);
    const std::string expected = std::string(channel) == "beta" ? "beta" : "stable";
    EXPECT_EQ(app.release_channel().toStdString(), expected);
    EXPECT_EQ(setting("update_channel"), std::optional<std::string>(expected));
  }
  // The clock may move on during the call, so the end is checked against a time from before and
  // one from after, each plus 14400 seconds, which is four hours.
  const auto before = storage::unix_seconds();
  app.snooze_update();
  EXPECT_TRUE(app.update_snoozed());
  const auto until = std::stoll(*setting("update_snoozed_until"));
  EXPECT_GE(until, before + 14400);
  EXPECT_LE(until, storage::unix_seconds() + 14400);

  app.set_update_state(ui::UpdateState::Blocked);
  app.set_update_status("problem");
  // Takes away the message only; the blocked state itself remains.
  app.dismiss_update_blocked();
  EXPECT_EQ(app.update_status(), "");
  EXPECT_EQ(app.update_state(), ui::UpdateState::Blocked);

  app.open_updates();
  EXPECT_TRUE(app.updates_open());
  EXPECT_EQ(app.current_version(), "0.2.13");
  EXPECT_EQ(app.release_channel(), "beta");
  app.close_updates();
  EXPECT_FALSE(app.updates_open());
}

TEST_F(ProfileTest, RestartGuard) {
  struct Case {
    bool in_call;
    QString draft;
    const char* reason;  // empty: restarts at once
  };
  // A draft of up to 80 bytes in UTF-8 does not hold up the restart. The letter 0x00e9 takes two
  // bytes, so 27 of them make 54 and pass, while 41 make 82 and ask first, though they are fewer
  // characters than the 80 that pass.
  const Case cases[] = {
      {false, QString(80, 'a'), ""},
      {false, QString(27, QChar(0x00e9)), ""},
      {false, QString(81, 'a'), "You have an unsent draft."},
      {false, QString(41, QChar(0x00e9)), "You have an unsent draft."},
      {true, "", "You're currently in a call."},
      {true, QString(81, 'a'), "You're in a call and have an unsent draft."},
  };
  const auto peer = peer_id(7);
  app.select_chat(QString::fromStdString(records::endpoint_id_hex(peer)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    app.set_in_call(c.in_call);
    app.set_draft_text(c.draft);
    // Both are reset so that a dialog or message of the case before cannot satisfy this one.
    app.set_restart_confirm_open(false);
    app.set_update_status("");
    app.restart_to_update();
    if (std::string(c.reason).empty()) {
      EXPECT_FALSE(app.restart_confirm_open());
      // No swap helper next to the test executable: the program keeps running.
      EXPECT_EQ(app.update_status().toStdString().rfind("apply failed: updater stub not found at ", 0), 0u);
    } else {
      EXPECT_TRUE(app.restart_confirm_open());
      EXPECT_EQ(app.restart_confirm_reason().toStdString(), c.reason);
    }
  }
  app.dismiss_restart_confirm();
  EXPECT_FALSE(app.restart_confirm_open());
  EXPECT_EQ(app.restart_confirm_reason(), "");
  EXPECT_EQ(exits, 0);
}

TEST_F(ProfileTest, ConfirmedRestartSavesTheDraftAndHandsOver) {
  const auto peer = peer_id(7);
  app.select_chat(QString::fromStdString(records::endpoint_id_hex(peer)));
  app.set_draft_text("half a thought");
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before it is made executable and started.
  std::ofstream(dir.path() / "talvex-swap") << "#!/bin/sh\nexit 0\n";
  for (const char* name : {"talvex-desktop.new", "talvex-desktop.manifest"}) std::ofstream(dir.path() / name) << "x";
  std::filesystem::permissions(dir.path() / "talvex-swap", std::filesystem::perms::owner_all);
  // The handover has to remove this marker, which the check after the restart confirms.
  std::ofstream(dir.path() / "talvex-desktop.boot-pending") << "";
  app.set_restart_confirm_open(true);
  app.confirm_restart();
  EXPECT_FALSE(app.restart_confirm_open());
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "talvex-desktop.boot-pending"));
  // Selecting the conversation again shows the draft that was saved before the exit.
  app.select_chat(QString::fromStdString(records::endpoint_id_hex(peer)));
  EXPECT_EQ(app.draft_text(), "half a thought");
}

TEST_F(ProfileTest, AHelperThatCannotStartIsReportedWithItsReason) {
  const auto helper = dir.path() / "talvex-swap";
  std::ofstream(helper) << "#!/bin/sh\nexit 0\n";
  // Readable but not executable: the helper is found, so the failure comes from starting it.
  std::filesystem::permissions(helper, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const char* name : {"talvex-desktop.new", "talvex-desktop.manifest"}) std::ofstream(dir.path() / name) << "x";
  app.confirm_restart();
  const std::string shown = app.update_status().toStdString();
  const std::string prefix = "apply failed: start " + helper.string() + ": ";
  EXPECT_EQ(shown.rfind(prefix, 0), 0u) << shown;
  // The reason after the prefix comes from the system and may differ, so only its presence is
  // checked.
  EXPECT_GT(shown.size(), prefix.size()) << shown;
  EXPECT_EQ(exits, 0);
}

TEST_F(ProfileTest, TogglesAndTour) {
  struct Toggle {
    void (ui::AppState::*open)();
    void (ui::AppState::*close)();
    bool (ui::AppStateBase::*flag)() const;
  };
  const Toggle toggles[] = {
      {&ui::AppState::open_about, &ui::AppState::close_about, &ui::AppStateBase::about_open},
      {&ui::AppState::open_profile_menu, &ui::AppState::close_profile_menu, &ui::AppStateBase::profile_menu_open},
  };
  // Closing comes first to show that closing something already closed changes nothing.
  for (const auto& t : toggles) {
    (app.*t.close)();
    EXPECT_FALSE((app.*t.flag)());
    (app.*t.open)();
    EXPECT_TRUE((app.*t.flag)());
    (app.*t.close)();
    EXPECT_FALSE((app.*t.flag)());
  }
  app.set_tour_visible(true);
  // The step stops at 2: a third call leaves it there.
  for (int expected : {1, 2, 2}) {
    app.next_tour_step();
    EXPECT_EQ(app.tour_step(), expected);
  }
  app.skip_tour();
  EXPECT_FALSE(app.tour_visible());
  EXPECT_EQ(app.tour_step(), ui::TourStep::Profile);
  EXPECT_EQ(setting("tutorial_completed"), std::optional<std::string>("1"));
}

TEST_F(ProfileTest, WindowFrameWithoutAWindow) {
  // Without a window the flag is still toggled. The calls after it have nothing to act on and pass
  // by returning.
  app.set_window_maximized(true);
  app.toggle_maximize();
  EXPECT_FALSE(app.window_maximized());
  app.minimize_window();
  app.start_window_drag();
  app.start_window_resize(42);
}

TEST_F(ProfileTest, HandlersOffTheUiThreadChangeNothing) {
  std::thread other([&] {
    app.handlers().start_create_account();
    app.handlers().open_about();
  });
  // Both calls must have ended before the state is read, or the checks would race with the other
  // thread.
  other.join();
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);
  EXPECT_FALSE(app.about_open());
}

}  // namespace
}  // namespace talvex::app::testing

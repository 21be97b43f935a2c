// Account creation, restore, unlock, the recovery phrase handlers and signing out.
#include <QClipboard>
#include <QCursor>

#include <sstream>

#include "fixture.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/friends.hpp"

namespace talvex::app::testing {
namespace {


// Splits at runs of white space, so a doubled space does not change the count; a test that cares
// about the spacing has to look at the phrase itself.
std::vector<std::string> words_of(const QString& phrase) {
  std::istringstream in(phrase.toStdString());
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The fields are filled first, so an empty one afterwards shows that the handler cleared it and
// not that it started out empty.
TEST_F(ActionsTest, StartScreensClearTheirFields) {
  app.set_passphrase_input("a");
  app.set_passphrase_repeat_input("b");
  app.set_restore_phrase_input("c");
  app.set_onboarding_error("old");
  app.start_create_account();
  EXPECT_EQ(app.screen(), ui::AppScreen::SetPassphrase);
  EXPECT_EQ(app.passphrase_input(), "");
  EXPECT_EQ(app.passphrase_repeat_input(), "");
  EXPECT_EQ(app.onboarding_error(), "");

  // Typed again, because start_create_account has just emptied both fields.
  app.set_passphrase_input("a");
  app.set_passphrase_repeat_input("b");
  app.start_restore();
  EXPECT_EQ(app.screen(), ui::AppScreen::Restore);
  EXPECT_EQ(app.restore_phrase_input(), "");
  EXPECT_EQ(app.passphrase_input(), "");
  EXPECT_EQ(app.passphrase_repeat_input(), "b");  // the restore screen has no repeat field
}

// The first row is both empty and mismatched and must report the empty passphrase, which fixes the
// order of the two checks. The last two rows show that the comparison is exact: a trailing space
// or another case is a mismatch.
TEST_F(ActionsTest, CreateValidatesInOrder) {
  struct Case {
    const char* passphrase;
    const char* repeat;
    const char* error;
  };
  const Case cases[] = {
      {"", "x", "passphrase cannot be empty"},
      {"", "", "passphrase cannot be empty"},
      {"abc", "abd", "passphrases do not match"},
      {"abc", "abc ", "passphrases do not match"},
      {"abc", "ABC", "passphrases do not match"},
  };
  for (const auto& c : cases) {
    app.set_screen(ui::AppScreen::SetPassphrase);
    app.set_passphrase_input(c.passphrase);
    app.set_passphrase_repeat_input(c.repeat);
    app.create_account();
    EXPECT_EQ(app.onboarding_error().toStdString(), c.error) << c.passphrase << "/" << c.repeat;
    EXPECT_EQ(app.screen(), ui::AppScreen::SetPassphrase);
    // A rejected attempt leaves the typed text in place for correction.
    EXPECT_EQ(app.passphrase_repeat_input(), c.repeat);
  }
  // Checked after all rows: a rejected passphrase must not get as far as producing a key.
  EXPECT_FALSE(shared.at_rest_key->get().has_value());
}

TEST_F(ActionsTest, CreateShowsThePhraseAndWaitsForTheBackupStep) {
  app.set_screen(ui::AppScreen::SetPassphrase);
  // Two spaces count as a passphrase, so the check for an empty one must not trim.
  app.set_passphrase_input("  ");
  app.set_passphrase_repeat_input("  ");
  app.create_account();
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.onboarding_error(), "");
  EXPECT_EQ(app.screen(), ui::AppScreen::SaveBackupPhrase);
  EXPECT_EQ(words_of(app.new_backup_phrase()).size(), 24u);
  // words_of would hide a doubled space, so the separators are checked here.
  EXPECT_FALSE(app.new_backup_phrase().contains("  "));
  EXPECT_EQ(app.passphrase_input(), "");
  EXPECT_EQ(app.passphrase_repeat_input(), "");
  EXPECT_TRUE(shared.at_rest_key->get().has_value());
  // Until the backup step is answered the secret is merely pending: the at-rest key exists, but
  // there is no identity key and no network sender yet.
  EXPECT_TRUE(shared.pending_secret->with([](auto& s) { return s.has_value(); }));
  EXPECT_FALSE(shared.identity_key->with([](auto& s) { return s.has_value(); }));
  EXPECT_FALSE(shared.net_tx->get().has_value());

  // The passphrase of spaces unlocks later; a trimmed one does not.
  auto wrong = shared.db->with([](storage::Connection& db) { return storage::unlock(db, "", kLightKdf); });
  EXPECT_FALSE(wrong.has_value());
  auto right = shared.db->with([](storage::Connection& db) { return storage::unlock(db, "  ", kLightKdf); });
  EXPECT_TRUE(right.has_value());
}

TEST_F(ActionsTest, ConfirmOrPostponeBringsTheAccountUpOnce) {
  struct Case {
    // A member pointer lets both answers to the backup step run through the same checks; they
    // differ in the stored value and in whether the reminder stays.
    void (ui::AppState::*call)();
    const char* stored;
    bool reminder;
  };
  const Case cases[] = {{&ui::AppState::confirm_phrase_saved, "1", false},
                        {&ui::AppState::postpone_phrase_backup, "0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Removes the account of the previous round so that create_account can make a new one. An
    // ASSERT inside the lambda leaves the lambda and not the test.
    shared.db->with([](storage::Connection& db) { ASSERT_TRUE(db.exec("DELETE FROM me").has_value()); });
    shared.identity_key->set(std::nullopt);
    app.set_passphrase_input("pw");
    app.set_passphrase_repeat_input("pw");
    app.create_account();
    ASSERT_TRUE(derivation_done());
    ASSERT_EQ(app.screen(), ui::AppScreen::SaveBackupPhrase);
    (app.*c.call)();
    EXPECT_EQ(app.screen(), ui::AppScreen::Main);
    EXPECT_EQ(setting("backup_acknowledged"), std::optional<std::string>(c.stored));
    EXPECT_EQ(app.backup_reminder(), c.reminder);
    EXPECT_EQ(app.new_backup_phrase(), "");
    EXPECT_TRUE(shared.net_tx->get().has_value());
    EXPECT_TRUE(shared.identity_key->with([](auto& k) { return k.has_value(); }));
    // The secret has moved on to identity_key, which is what makes the repeated call below fail.
    EXPECT_FALSE(shared.pending_secret->with([](auto& k) { return k.has_value(); }));

    (app.*c.call)();
    // With the pending secret used up, a second click reports an error instead of bringing the
    // account up again.
    EXPECT_EQ(app.onboarding_error(), "internal: no pending secret");
    // Ends this round's running account, so the next row starts without a network sender.
    app.sign_out();
  }
}

TEST_F(ActionsTest, UnlockShowsTheStoresMessageAndKeepsTheField) {
  // Nothing stored: the store's message at once, without a derivation.
  app.set_screen(ui::AppScreen::Unlock);
  app.set_passphrase_input("secret");
  app.unlock_account();
  EXPECT_EQ(app.onboarding_error(), "no salt set");
  // An attempt that ends at once must leave no busy cursor behind.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // Written straight to the store, past the create screens, so no backup_acknowledged setting
  // exists and the reminder shows after the unlock.
  shared.db->with([](storage::Connection& db) { ASSERT_TRUE(storage::create_identity(db, "secret", kLightKdf)); });
  // Unlike creation, unlocking does not reject an empty passphrase up front; it gets the same
  // answer as a wrong one.
  for (const char* typed : {"", "wrong"}) {
    app.set_passphrase_input(typed);
    app.unlock_account();
    ASSERT_TRUE(derivation_done());
    EXPECT_EQ(app.onboarding_error(), "wrong passphrase");
    EXPECT_EQ(app.passphrase_input(), typed);
    EXPECT_EQ(app.screen(), ui::AppScreen::Unlock);
  }
  app.set_passphrase_input("secret");
  app.unlock_account();
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.onboarding_error(), "");
  EXPECT_EQ(app.passphrase_input(), "");
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);
  EXPECT_TRUE(shared.at_rest_key->get().has_value());
  EXPECT_TRUE(app.backup_reminder());  // never acknowledged

  // An account that runs is not unlocked again.
  app.set_passphrase_input("secret");
  app.unlock_account();
  // A successful unlock empties this field, so the text still being there shows that the handler
  // did nothing.
  EXPECT_EQ(app.passphrase_input(), "secret");
}

// Qt returns null when no override cursor is set, hence the check before asking for the shape.
bool busy_cursor() {
  auto* cursor = QGuiApplication::overrideCursor();
  return cursor != nullptr && cursor->shape() == Qt::BusyCursor;
}

// The derivation runs off the UI thread: while the runtime is held the handler has returned,
// the screen stays, the busy cursor shows and a second submit is ignored.
TEST_F(ActionsTest, UnlockDerivesOffTheUiThreadAndIgnoresASecondSubmit) {
  shared.db->with([](storage::Connection& db) { ASSERT_TRUE(storage::create_identity(db, "secret", kLightKdf)); });
  app.set_screen(ui::AppScreen::Unlock);
  app.set_onboarding_error("wrong passphrase");
  {
    // The block's end releases the runtime: checks inside see the state before the derivation,
    // checks after it see the outcome.
    HeldRuntime held(runtime);
    // The wrong passphrase goes first and the right one second, so the outcome tells which submit
    // counted: had the second been taken, the screen would end up at Main.
    app.set_passphrase_input("nope");
    app.unlock_account();
    EXPECT_TRUE(busy_cursor());
    app.set_passphrase_input("secret");
    app.unlock_account();  // ignored: the first attempt is still running
    // Gives posted events up to 50 ms to arrive, so a result delivered too early would be seen by
    // the checks below.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(app.screen(), ui::AppScreen::Unlock);
    EXPECT_EQ(app.onboarding_error(), "wrong passphrase");  // the earlier line stays until the outcome
    EXPECT_FALSE(shared.at_rest_key->get().has_value());
  }
  ASSERT_TRUE(derivation_done());
  settle(runtime);
  EXPECT_EQ(app.onboarding_error(), "wrong passphrase");
  EXPECT_EQ(app.screen(), ui::AppScreen::Unlock);
  // The failed attempt used the text it was submitted with and left alone what was typed since.
  EXPECT_EQ(app.passphrase_input(), "secret");
  EXPECT_FALSE(shared.at_rest_key->get().has_value());

  {
    HeldRuntime held(runtime);
    // The field still holds "secret". This submit is accepted because the first attempt has ended.
    app.unlock_account();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(app.screen(), ui::AppScreen::Unlock);
  }
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);
  EXPECT_EQ(app.onboarding_error(), "");
  EXPECT_TRUE(shared.at_rest_key->get().has_value());
}

TEST_F(ActionsTest, CreateAndRestoreIgnoreASecondSubmitWhileDeriving) {
  // The second submit has an empty passphrase: handled, it would report that at once.
  {
    HeldRuntime held(runtime);
    app.set_screen(ui::AppScreen::SetPassphrase);
    app.set_passphrase_input("pw");
    app.set_passphrase_repeat_input("pw");
    app.create_account();
    EXPECT_TRUE(busy_cursor());
    app.set_passphrase_input("");
    app.create_account();
    EXPECT_EQ(app.onboarding_error(), "");
    EXPECT_EQ(app.screen(), ui::AppScreen::SetPassphrase);
  }
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.screen(), ui::AppScreen::SaveBackupPhrase);
  // Kept for the restore below, which needs a valid phrase of 24 words.
  const std::string phrase = app.new_backup_phrase().toStdString();
  EXPECT_EQ(words_of(app.new_backup_phrase()).size(), 24u);
  // The backup step is left unanswered here, so its pending secret is dropped by hand before the
  // restore.
  shared.pending_secret->set(std::nullopt);

  {
    HeldRuntime held(runtime);
    app.set_screen(ui::AppScreen::Restore);
    app.set_restore_phrase_input(QString::fromStdString(phrase));
    // Differs from the "pw" used at creation, so the unlock at the end shows that the restore put
    // its own passphrase in place.
    app.set_passphrase_input("other");
    app.restore_account();
    EXPECT_TRUE(busy_cursor());
    app.set_passphrase_input("");
    app.restore_account();
    EXPECT_EQ(app.onboarding_error(), "");
    EXPECT_EQ(app.screen(), ui::AppScreen::Restore);
  }
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);
  // Someone who typed the phrase in has it already, so a restore counts as an acknowledged backup.
  EXPECT_EQ(setting("backup_acknowledged"), std::optional<std::string>("1"));
  auto unlocked = shared.db->with([](storage::Connection& db) { return storage::unlock(db, "other", kLightKdf); });
  EXPECT_TRUE(unlocked.has_value());
}

// A derivation that outlives the session it began in changes nothing when it ends.
TEST_F(ActionsTest, SignOutDuringADerivationDropsItsResult) {
  shared.db->with([](storage::Connection& db) { ASSERT_TRUE(storage::create_identity(db, "secret", kLightKdf)); });
  app.set_screen(ui::AppScreen::Unlock);
  {
    HeldRuntime held(runtime);
    app.set_passphrase_input("secret");
    app.unlock_account();
    app.sign_out();
    // Checked while the runtime is still held: signing out itself must end the busy cursor,
    // without waiting for the derivation.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
  // The checks below mean something only when the derivation has run and its posted result has
  // been handled; before that the values would be empty anyway.
  settle(runtime);
  EXPECT_EQ(app.screen(), ui::AppScreen::Unlock);
  EXPECT_FALSE(shared.at_rest_key->get().has_value());
  EXPECT_FALSE(shared.identity_key->with([](auto& k) { return k.has_value(); }));
  EXPECT_FALSE(shared.net_tx->get().has_value());

  // The next attempt is not ignored.
  app.set_passphrase_input("secret");
  // Works only if signing out also cleared the mark that makes further submits be ignored.
  app.unlock_account();
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);
}

// A window dropped during the derivation: its result is dropped with the posted closure.
TEST_F(ActionsTest, AWindowGoneDuringADerivationGetsNothing) {
  shared.db->with([](storage::Connection& db) { ASSERT_TRUE(storage::create_identity(db, "secret", kLightKdf)); });
  {
    HeldRuntime held(runtime);
    // A second window on the same shared state and runtime, so that it can be destroyed alone
    // while the fixture's own stays.
    auto other = std::make_unique<ui::AppState>(nullptr);
    ActionOptions options;
    // The same settings the identity was created with, so this passphrase is a valid one and a
    // result that got through would show in the shared state.
    options.kdf = kLightKdf;
    install_action_handlers(*other, nullptr, shared, runtime, options);
    other->set_passphrase_input("secret");
    other->unlock_account();
    // Destroyed while its derivation is still held back, so the result comes when there is no
    // AppState left to receive it.
    other.reset();
  }
  settle(runtime);
  // The shared state outlives the window, which makes it the place where a late result would be
  // seen.
  EXPECT_FALSE(shared.at_rest_key->get().has_value());
  EXPECT_FALSE(shared.identity_key->with([](auto& k) { return k.has_value(); }));
  QGuiApplication::restoreOverrideCursor();  // the dropped window's handlers never ended it
}

TEST_F(ActionsTest, RestoreTrimsTheWordsAndAcknowledgesTheBackup) {
  std::string phrase;
  shared.db->with([&](storage::Connection& db) {
    auto created = storage::create_identity(db, "old", kLightKdf);
    ASSERT_TRUE(created.has_value());
    // Copied out, as created ends with the lambda.
    phrase = std::string(created->phrase.str());
  });
  // A valid phrase of 12 words.
  app.set_restore_phrase_input(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  app.set_passphrase_input("");
  // The phrase in the field is too short as well, yet the passphrase is what gets reported: it is
  // checked first.
  app.restore_account();
  EXPECT_EQ(app.onboarding_error(), "passphrase cannot be empty");

  app.set_passphrase_input("new");
  app.restore_account();
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.onboarding_error(), "restore failed: expected a 24-word seed phrase");
  // A failed restore keeps the phrase so that it can be corrected.
  EXPECT_TRUE(app.restore_phrase_input().endsWith("about"));

  // Spaces, a newline and a tab around the words stand for what pasting may bring along. The
  // passphrase "new" is still in its field from the failed attempt.
  app.set_restore_phrase_input(QString::fromStdString(" \n" + phrase + "\t "));
  app.restore_account();
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.onboarding_error(), "");
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);
  EXPECT_EQ(app.restore_phrase_input(), "");
  EXPECT_EQ(app.passphrase_input(), "");
  EXPECT_EQ(setting("backup_acknowledged"), std::optional<std::string>("1"));
  EXPECT_FALSE(app.backup_reminder());
  EXPECT_FALSE(shared.pending_secret->with([](auto& k) { return k.has_value(); }));
}

TEST_F(ActionsTest, BackupDialogRevealsWithThePassphrase) {
  shared.db->with([](storage::Connection& db) { ASSERT_TRUE(storage::create_identity(db, "pw", kLightKdf)); });
  app.set_backup_reminder(true);
  // Words left from an earlier opening must be gone as soon as the prompt opens.
  app.set_revealed_phrase("stale");
  app.open_backup_phrase_from_banner();
  EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::PassphrasePrompt);
  EXPECT_EQ(app.revealed_phrase(), "");

  // Closing at the prompt stores nothing.
  app.close_backup_phrase();
  EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::Closed);
  EXPECT_TRUE(app.backup_reminder());
  // No value at all, not "0": closing the prompt is neither a confirmation nor a postponement.
  EXPECT_EQ(setting("backup_acknowledged"), std::nullopt);

  app.open_backup_phrase();
  app.set_reveal_passphrase_input("nope");
  app.reveal_backup_phrase();
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.reveal_error(), "wrong passphrase");
  EXPECT_EQ(app.reveal_passphrase_input(), "nope");
  EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::PassphrasePrompt);

  app.set_reveal_passphrase_input("pw");
  app.reveal_backup_phrase();
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::WordsShown);
  EXPECT_EQ(words_of(app.revealed_phrase()).size(), 24u);
  EXPECT_EQ(app.reveal_passphrase_input(), "");
  EXPECT_EQ(app.reveal_error(), "");
  EXPECT_FALSE(shared.at_rest_key->get().has_value());  // the running account's state is untouched

  // Closing counts as the acknowledgement here because the words were on screen: the reminder goes
  // and "1" is stored. The same call at the prompt changed neither.
  app.close_backup_phrase();
  EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::Closed);
  EXPECT_FALSE(app.backup_reminder());
  EXPECT_EQ(app.revealed_phrase(), "");
  EXPECT_EQ(setting("backup_acknowledged"), std::optional<std::string>("1"));
}

// The derivation runs on the runtime; a dialog closed meanwhile shows no words.
TEST_F(ActionsTest, RevealDerivesOffTheUiThreadAndADialogClosedMeanwhileShowsNothing) {
  shared.db->with([](storage::Connection& db) { ASSERT_TRUE(storage::create_identity(db, "pw", kLightKdf)); });
  app.open_backup_phrase();
  {
    HeldRuntime held(runtime);
    app.set_reveal_passphrase_input("pw");
    app.reveal_backup_phrase();
    EXPECT_TRUE(busy_cursor());
    app.reveal_backup_phrase();  // ignored: the first is still running
    // Closes the dialog before the held derivation can deliver the words.
    app.close_backup_phrase();
  }
  ASSERT_TRUE(derivation_done());
  settle(runtime);
  EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::Closed);
  EXPECT_EQ(app.revealed_phrase(), "");
  // The words were not shown, so closing acknowledged nothing.
  EXPECT_EQ(setting("backup_acknowledged"), std::nullopt);
}

// A result belongs to the prompt that asked for it: closed and opened again during the
// derivation, the new prompt shows neither the words nor an error, and its own reveal works.
TEST_F(ActionsTest, ARevealShowsOnlyInThePromptThatAskedForIt) {
  shared.db->with([](storage::Connection& db) { ASSERT_TRUE(storage::create_identity(db, "pw", kLightKdf)); });
  // The first round would deliver words and the second an error; neither may reach the new prompt.
  for (const char* typed : {"pw", "wrong"}) {
    SCOPED_TRACE(typed);
    app.open_backup_phrase();
    {
      HeldRuntime held(runtime);
      app.set_reveal_passphrase_input(typed);
      app.reveal_backup_phrase();
      app.close_backup_phrase();
      // The dialog is back at the step it had when the reveal was asked for, so the step alone
      // cannot tell an old result from one meant for this prompt.
      app.open_backup_phrase();
    }
    ASSERT_TRUE(derivation_done());
    settle(runtime);
    EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::PassphrasePrompt);
    EXPECT_EQ(app.revealed_phrase(), "");
    EXPECT_EQ(app.reveal_error(), "");
    EXPECT_EQ(app.reveal_passphrase_input(), "");

    app.set_reveal_passphrase_input("pw");
    // The dropped reveal must not leave the new prompt ignoring its own.
    app.reveal_backup_phrase();
    ASSERT_TRUE(derivation_done());
    EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::WordsShown);
    // The next round has to begin with a closed dialog.
    app.close_backup_phrase();
  }
}

TEST_F(ActionsTest, PhraseCopyAndPaste) {
  // Emptied so that any toast seen below comes from the copy handler.
  app.set_toast_text("");
  app.copy_backup_phrase();  // nothing to copy: no toast at all
  EXPECT_EQ(app.toast_text(), "");

  app.set_new_backup_phrase("alpha beta");
  app.copy_backup_phrase();
  EXPECT_EQ(app.toast_text(), "Copied");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha beta");

  // Pasted as it is, outer spaces included; trimming is left to the restore.
  QGuiApplication::clipboard()->setText(" gamma delta ");
  app.paste_backup_phrase();
  EXPECT_EQ(app.restore_phrase_input(), " gamma delta ");

  QGuiApplication::clipboard()->clear();
  // Clears "Copied", so the next text is surely the paste handler's.
  app.set_toast_text("");
  app.paste_backup_phrase();
  EXPECT_EQ(app.toast_text(), "Clipboard empty or busy");
  // A paste that finds nothing leaves the earlier text alone.
  EXPECT_EQ(app.restore_phrase_input(), " gamma delta ");
}

TEST_F(ActionsTest, SignOutClearsKeysListsAndDialogs) {
  shared.db->with([](storage::Connection& db) {
    ASSERT_TRUE(storage::create_identity(db, "pw", kLightKdf));
    ASSERT_TRUE(storage::accept_request(db, peer_id(7), "Ann"));
  });
  app.set_passphrase_input("pw");
  app.unlock_account();
  ASSERT_TRUE(derivation_done());
  ASSERT_EQ(app.screen(), ui::AppScreen::Main);
  frame();
  EXPECT_EQ(app.contacts_model().rows().size(), 1u);
  // Set by hand to values that are not empty, as clearing them could not be seen otherwise. The
  // address map gets an entry for a peer other than the contact.
  shared.my_id->set(peer_id(1));
  shared.open_chat->set(peer_id(7));
  shared.connected_peers->set({peer_id(7)});
  shared.addr_map->with([](records::AddrMap& m) { m[peer_id(9)] = {}; });
  app.set_draft_text("unsent");
  app.set_selected_contact(0);
  app.set_chat_open(true);
  app.set_onboarding_error("x");
  app.set_backup_dialog_step(ui::BackupDialogStep::WordsShown);
  app.set_revealed_phrase("secret words");
  app.set_reveal_passphrase_input("pw");
  app.set_nickname_open(true);
  app.set_invite_link("talvex://add/someone");
  app.set_sign_out_open(true);

  // Cancelling comes first and must close the dialog without ending the session.
  app.cancel_sign_out();
  EXPECT_FALSE(app.sign_out_open());
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);

  app.set_sign_out_open(true);
  app.confirm_sign_out();
  EXPECT_FALSE(app.sign_out_open());
  EXPECT_EQ(app.screen(), ui::AppScreen::Unlock);
  EXPECT_FALSE(shared.at_rest_key->get().has_value());
  EXPECT_FALSE(shared.identity_key->with([](auto& k) { return k.has_value(); }));
  EXPECT_FALSE(shared.my_id->get().has_value());
  EXPECT_FALSE(shared.open_chat->get().has_value());
  EXPECT_FALSE(shared.net_tx->get().has_value());
  EXPECT_FALSE(shared.endpoint_slot->get().has_value());
  EXPECT_FALSE(shared.addr_publish_tx->get().has_value());
  EXPECT_TRUE(shared.connected_peers->get().empty());
  EXPECT_TRUE(shared.contact_order->get().empty());
  EXPECT_EQ(shared.addr_map->get().size(), 1u);  // untouched
  EXPECT_TRUE(app.contacts_model().rows().empty());
  EXPECT_TRUE(app.contact_requests_model().rows().empty());
  EXPECT_TRUE(app.chat_messages_model().rows().empty());
  EXPECT_EQ(app.own_endpoint_id(), "");
  EXPECT_EQ(app.own_nickname(), "");
  // The initial shown when there is no nickname to take one from.
  EXPECT_EQ(app.own_initial(), "?");
  EXPECT_EQ(app.selected_contact(), -1);
  EXPECT_FALSE(app.chat_open());
  EXPECT_EQ(app.draft_text(), "");
  EXPECT_EQ(app.passphrase_input(), "");
  EXPECT_EQ(app.onboarding_error(), "");
  EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::Closed);
  EXPECT_EQ(app.revealed_phrase(), "");
  EXPECT_EQ(app.reveal_passphrase_input(), "");
  EXPECT_FALSE(app.nickname_open());
  EXPECT_EQ(app.invite_link(), "");
  // The open chat's draft is kept, sealed, for its next opening.
  frame();
  // Drafts are stored per peer, under the hex form of the endpoint id.
  const auto kept = setting("draft:" + records::endpoint_id_hex(peer_id(7)));
  ASSERT_TRUE(kept && !kept->empty());
  // The typed text must not appear in the stored value.
  EXPECT_EQ(kept->find("unsent"), std::string::npos);

  // Unlocking again brings one new network side up.
  app.set_passphrase_input("pw");
  app.unlock_account();
  ASSERT_TRUE(derivation_done());
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);
  EXPECT_TRUE(shared.net_tx->get().has_value());
  frame();
  EXPECT_EQ(app.contacts_model().rows().size(), 1u);
  // Signing out dropped the at-rest key, so reading the draft back shows that unlocking restored a
  // key that opens it.
  EXPECT_EQ(read_draft(shared, peer_id(7)), std::optional<std::string>("unsent"));
}

}  // namespace
}  // namespace talvex::app::testing

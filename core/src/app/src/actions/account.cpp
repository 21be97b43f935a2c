// Account creation, restore and unlock: the first-run screens and the unlock screen.
#include "handlers.hpp"

#include <QCursor>
#include <QGuiApplication>

#include "off_ui_thread.hpp"

#include "talvex/app/actions/bring_up.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/kdf.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/ui/main_screen_warm_up.hpp"
#include "talvex/ui/root_window.hpp"

namespace talvex::app::actions {
namespace {

// A key already held is overwritten with zeros before the new one takes its place.
void store_at_rest_key(SharedState& shared, storage::AtRestKey key) {
  shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& slot) {
    if (slot) slot->wipe();
    slot = std::move(key);
  });
}

// A running account is not unlocked a second time: a second bring-up would start a second
// endpoint under the same key.
bool account_running(SharedState& shared) {
  return shared.identity_key->with([](auto& key) { return key.has_value(); });
}

}  // namespace

void start_create_account(ui::AppState& app, const Ctx&) {
  app.set_passphrase_input({});
  app.set_passphrase_repeat_input({});
  app.set_onboarding_error({});
  app.set_screen(ui::AppScreen::SetPassphrase);
}

void start_restore(ui::AppState& app, const Ctx&) {
  app.set_restore_phrase_input({});
  app.set_passphrase_input({});
  app.set_onboarding_error({});
  app.set_screen(ui::AppScreen::Restore);
}

// create_account, restore_account and unlock_account derive the at-rest key on the runtime's
// slow-work thread without holding `db` (off_ui_thread.hpp); the store's quick halves run on
// the UI thread before and after it. On every failure nothing else changes, as when all ran in one go.
// Meanwhile the QML of the screens that follow loads in the background, and the main screen's
// parts are made once each, so that their arrival does not hold the UI thread for the loading
// and the first use too. The parts come first: they are what the derivation's time is for.
void create_account(ui::AppState& app, const Ctx& ctx) {
  if (ctx.session->deriving) return;
  auto passphrase = secret_utf8(app.passphrase_input());
  if (passphrase.empty()) {
    app.set_onboarding_error(QStringLiteral("passphrase cannot be empty"));
    return;
  }
  if (!(secret_utf8(app.passphrase_repeat_input()) == passphrase)) {
    app.set_onboarding_error(QStringLiteral("passphrases do not match"));
    return;
  }
  begin_derivation(ctx);
  ui::start_loading_screen(ctx.window.window, ui::AppScreen::SaveBackupPhrase);
  ui::warm_up_main_screen(ctx.window.window);
  ui::start_loading_screen(ctx.window.window, ui::AppScreen::Main);
  off_ui_thread(
      ctx,
      [passphrase = std::move(passphrase), kdf = ctx.options->kdf]() mutable {
        auto created = storage::seal_new_identity(passphrase.str(), kdf);
        passphrase.wipe();
        return created;
      },
      [](ui::AppState& app, const Ctx& ctx, Result<storage::SealedNewIdentity> created) {
        end_derivation(ctx);
        auto failed = [&](const Error& e) { app.set_onboarding_error(qs("create failed: " + e.message())); };
        if (!created) return failed(created.error());
        auto shared = ctx.shared;
        auto written = shared.db->with([&](storage::Connection& db) { return storage::write_identity(db, created->sealed); });
        if (!written) return failed(written.error());
        store_at_rest_key(shared, std::move(created->sealed.keys.at_rest_key));
        shared.pending_secret->set(std::move(created->sealed.keys.identity_key));
        app.set_new_backup_phrase(qs(created->phrase.str()));
        app.set_passphrase_input({});
        app.set_passphrase_repeat_input({});
        app.set_onboarding_error({});
        app.set_screen(ui::AppScreen::SaveBackupPhrase);
      });
}

void restore_account(ui::AppState& app, const Ctx& ctx) {
  auto shared = ctx.shared;
  if (ctx.session->deriving || account_running(shared)) return;
  auto passphrase = secret_utf8(app.passphrase_input());
  if (passphrase.empty()) {
    app.set_onboarding_error(QStringLiteral("passphrase cannot be empty"));
    return;
  }
  begin_derivation(ctx);
  ui::warm_up_main_screen(ctx.window.window);
  ui::start_loading_screen(ctx.window.window, ui::AppScreen::Main);
  const auto typed_words = secret_utf8(app.restore_phrase_input());
  off_ui_thread(
      ctx,
      [words = storage::SecretString(trim_white_space(typed_words.str())), passphrase = std::move(passphrase),
       kdf = ctx.options->kdf]() mutable {
        auto restored = storage::seal_restored_identity(words.str(), passphrase.str(), kdf);
        words.wipe();
        passphrase.wipe();
        return restored;
      },
      [](ui::AppState& app, const Ctx& ctx, Result<storage::SealedIdentity> restored) {
        end_derivation(ctx);
        auto failed = [&](const Error& e) { app.set_onboarding_error(qs("restore failed: " + e.message())); };
        if (!restored) return failed(restored.error());
        auto shared = ctx.shared;
        auto written = shared.db->with([&](storage::Connection& db) { return storage::write_identity(db, *restored); });
        if (!written) return failed(written.error());
        store_at_rest_key(shared, std::move(restored->keys.at_rest_key));
        const auto kept = shared.db->with(
            [](storage::Connection& db) { return storage::set_setting(db, "backup_acknowledged", "1"); });
        log_failure(kept, "store the backup acknowledgement");
        app.set_passphrase_input({});
        app.set_restore_phrase_input({});
        app.set_onboarding_error({});
        bring_up(app, ctx.window.window, std::move(restored->keys.identity_key), shared, *ctx.runtime,
                 *ctx.options);
      });
}

void unlock_account(ui::AppState& app, const Ctx& ctx) {
  auto shared = ctx.shared;
  if (ctx.session->deriving || account_running(shared)) return;
  const auto started = derive_at_rest_key_off_ui_thread(
      ctx, secret_utf8(app.passphrase_input()), [](ui::AppState& app, const Ctx& ctx, Result<storage::AtRestKey> key) {
        auto failed = [&app](const Error& e) { app.set_onboarding_error(qs(e.message())); };
        if (!key) return failed(key.error());
        auto shared = ctx.shared;
        auto unlocked = shared.db->with([&](storage::Connection& db) { return storage::unlock_with_key(db, std::move(*key)); });
        if (!unlocked) return failed(unlocked.error());
        store_at_rest_key(shared, std::move(unlocked->at_rest_key));
        app.set_passphrase_input({});
        app.set_onboarding_error({});
        bring_up(app, ctx.window.window, std::move(unlocked->identity_key), shared, *ctx.runtime, *ctx.options);
      });
  if (!started) {
    app.set_onboarding_error(qs(started.error().message()));
    return;
  }
  ui::warm_up_main_screen(ctx.window.window);
  ui::start_loading_screen(ctx.window.window, ui::AppScreen::Main);
}

// Only a GUI application has a cursor to change.
void begin_derivation(const Ctx& ctx) {
  ctx.session->deriving = true;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
}

void end_derivation(const Ctx& ctx) {
  if (!ctx.session->deriving) return;
  ctx.session->deriving = false;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::restoreOverrideCursor();
}

}  // namespace talvex::app::actions

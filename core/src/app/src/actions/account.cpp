// Account creation, restore and unlock: the first-run screens and the unlock screen.
#include "handlers.hpp"

#include "talvex/app/actions/bring_up.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/settings.hpp"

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
  app.set_screen(2);
}

void start_restore(ui::AppState& app, const Ctx&) {
  app.set_restore_phrase_input({});
  app.set_passphrase_input({});
  app.set_onboarding_error({});
  app.set_screen(3);
}

void create_account(ui::AppState& app, const Ctx& ctx) {
  const std::string passphrase = utf8(app.passphrase_input());
  const std::string repeat = utf8(app.passphrase_repeat_input());
  if (passphrase.empty()) {
    app.set_onboarding_error(QStringLiteral("passphrase cannot be empty"));
    return;
  }
  if (repeat != passphrase) {
    app.set_onboarding_error(QStringLiteral("passphrases do not match"));
    return;
  }
  auto shared = ctx.shared;
  auto created = shared.db->with([&](storage::Connection& db) {
    return storage::create_identity(db, passphrase, ctx.options->kdf);
  });
  if (!created) {
    app.set_onboarding_error(qs("create failed: " + created.error().message()));
    return;
  }
  store_at_rest_key(shared, std::move(created->at_rest_key));
  shared.pending_secret->set(std::move(created->identity_key));
  app.set_new_backup_phrase(qs(created->phrase.str()));
  app.set_passphrase_input({});
  app.set_passphrase_repeat_input({});
  app.set_onboarding_error({});
  app.set_screen(1);
}

void restore_account(ui::AppState& app, const Ctx& ctx) {
  auto shared = ctx.shared;
  if (account_running(shared)) return;
  const std::string words = utf8(app.restore_phrase_input());
  const std::string passphrase = utf8(app.passphrase_input());
  if (passphrase.empty()) {
    app.set_onboarding_error(QStringLiteral("passphrase cannot be empty"));
    return;
  }
  const std::string_view trimmed_words = trim_white_space(words);
  auto restored = shared.db->with([&](storage::Connection& db) {
    return storage::restore_identity(db, trimmed_words, passphrase, ctx.options->kdf);
  });
  if (!restored) {
    app.set_onboarding_error(qs("restore failed: " + restored.error().message()));
    return;
  }
  store_at_rest_key(shared, std::move(restored->at_rest_key));
  shared.db->with([](storage::Connection& db) { (void)storage::set_setting(db, "backup_acknowledged", "1"); });
  app.set_passphrase_input({});
  app.set_restore_phrase_input({});
  app.set_onboarding_error({});
  bring_up(app, ctx.window.window, std::move(restored->identity_key), shared, *ctx.runtime, *ctx.options);
}

void unlock_account(ui::AppState& app, const Ctx& ctx) {
  auto shared = ctx.shared;
  if (account_running(shared)) return;
  const std::string passphrase = utf8(app.passphrase_input());
  auto unlocked = shared.db->with([&](storage::Connection& db) {
    return storage::unlock(db, passphrase, ctx.options->kdf);
  });
  if (!unlocked) {
    app.set_onboarding_error(qs(unlocked.error().message()));
    return;
  }
  store_at_rest_key(shared, std::move(unlocked->at_rest_key));
  app.set_passphrase_input({});
  app.set_onboarding_error({});
  bring_up(app, ctx.window.window, std::move(unlocked->identity_key), shared, *ctx.runtime, *ctx.options);
}

}  // namespace talvex::app::actions

// The recovery phrase: the save screen after creation, the dialog that reveals it again, and
// pasting it on the restore screen.
#include "handlers.hpp"
#include "off_ui_thread.hpp"

#include "talvex/app/actions/bring_up.hpp"
#include "talvex/app/actions/clipboard.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::app::actions {
namespace {

void finish_first_run(ui::AppState& app, const Ctx& ctx, bool acknowledged) {
  auto shared = ctx.shared;
  auto secret = shared.pending_secret->exchange(std::nullopt);
  if (!secret) {
    app.set_onboarding_error(QStringLiteral("internal: no pending secret"));
    return;
  }
  log_failure(shared.db->with([&](storage::Connection& db) {
    return storage::set_setting(db, "backup_acknowledged", acknowledged ? "1" : "0");
  }),
              "store the backup acknowledgement");
  app.set_backup_reminder(!acknowledged);
  app.set_new_backup_phrase({});
  bring_up(app, ctx.window.window, std::move(*secret), shared, *ctx.runtime, *ctx.options);
}

void clear_reveal_fields(ui::AppState& app) {
  app.set_reveal_passphrase_input({});
  app.set_revealed_phrase({});
  app.set_reveal_error({});
}

}  // namespace

ClipboardRetry clipboard_retry(const Ctx& ctx) {
  return ClipboardRetry{ctx.options->clipboard_attempts, ctx.options->clipboard_retry};
}

void copy_to_clipboard(ui::AppState& app, const Ctx& ctx, const QString& text) {
  if (text.isEmpty()) return;
  app.set_toast_text(clipboard_write(text, clipboard_retry(ctx)) ? QStringLiteral("Copied")
                                                                 : QStringLiteral("Clipboard busy — try again"));
}

void confirm_phrase_saved(ui::AppState& app, const Ctx& ctx) { finish_first_run(app, ctx, true); }
void postpone_phrase_backup(ui::AppState& app, const Ctx& ctx) { finish_first_run(app, ctx, false); }

void open_backup_phrase(ui::AppState& app, const Ctx& ctx) {
  ++ctx.session->reveal_prompts;
  clear_reveal_fields(app);
  app.set_backup_dialog_step(ui::BackupDialogStep::PassphrasePrompt);
}

// The key is derived again on the runtime's slow-work thread without holding `db`, as at
// unlock, so that neither the window nor the network side's store writes wait for it. The check and the export
// run on the UI thread; the running account's keys are not touched.
void reveal_backup_phrase(ui::AppState& app, const Ctx& ctx) {
  if (ctx.session->deriving) return;
  const std::uint64_t prompt = ctx.session->reveal_prompts;
  const auto started = derive_at_rest_key_off_ui_thread(
      ctx, secret_utf8(app.reveal_passphrase_input()), [prompt](ui::AppState& app, const Ctx& ctx, Result<storage::AtRestKey> key) {
        // Closed meanwhile, or closed and opened again: the result belongs to a prompt that is
        // gone, and neither words nor an error may show in one where nothing was typed.
        if (app.backup_dialog_step() != ui::BackupDialogStep::PassphrasePrompt ||
            ctx.session->reveal_prompts != prompt)
          return;
        if (!key) {
          app.set_reveal_error(QStringLiteral("wrong passphrase"));
          return;
        }
        ctx.shared.db->with([&](storage::Connection& db) {
          auto unlocked = storage::unlock_with_key(db, std::move(*key));
          if (!unlocked) {
            app.set_reveal_error(QStringLiteral("wrong passphrase"));
            return;
          }
          auto phrase = storage::reveal_seed_phrase(db, unlocked->at_rest_key);
          if (!phrase) {
            app.set_reveal_error(qs("export failed: " + phrase.error().message()));
            return;
          }
          app.set_revealed_phrase(qs(phrase->str()));
          app.set_reveal_passphrase_input({});
          app.set_reveal_error({});
          app.set_backup_dialog_step(ui::BackupDialogStep::WordsShown);
        });
      });
  if (!started) app.set_reveal_error(QStringLiteral("wrong passphrase"));
}

void close_backup_phrase(ui::AppState& app, const Ctx& ctx) {
  if (app.backup_dialog_step() == ui::BackupDialogStep::WordsShown) {
    const auto kept = ctx.shared.db->with(
        [](storage::Connection& db) { return storage::set_setting(db, "backup_acknowledged", "1"); });
    log_failure(kept, "store the backup acknowledgement");
    app.set_backup_reminder(false);
  }
  app.set_backup_dialog_step(ui::BackupDialogStep::Closed);
  clear_reveal_fields(app);
}

void copy_backup_phrase(ui::AppState& app, const Ctx& ctx) { copy_to_clipboard(app, ctx, app.new_backup_phrase()); }

void paste_backup_phrase(ui::AppState& app, const Ctx& ctx) {
  auto text = clipboard_read(clipboard_retry(ctx));
  if (!text) {
    app.set_toast_text(QStringLiteral("Clipboard empty or busy"));
    return;
  }
  app.set_restore_phrase_input(*text);
}

}  // namespace talvex::app::actions

// The updates dialog, the update banners, the restart that applies a staged update, and the
// outcomes of the update tasks on the UI thread.
#include "talvex/app/actions/updates.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "handlers.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/app/boot_watchdog.hpp"
#include "talvex/app/exe_path.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/update_client/peer_addr.hpp"
#include "talvex/update_client/staging.hpp"

namespace talvex::app {
namespace {

constexpr std::int64_t kSnoozeSeconds = 14400;
// Counted in UTF-8 bytes and compared with >=: a draft of 80 bytes does not hold up a restart, one
// of 81 does, which 27 characters of three bytes each already reach.
constexpr std::size_t kUnsentDraftBytes = 81;

// Every precondition is checked before the helper starts, so a failure up to there leaves the
// program running with the staged files untouched.
Result<void> start_swap(const ActionOptions& options) {
  const auto exe = options.running_exe();
  if (!exe || !exe->has_parent_path()) return fail("can't compute updater path");
  const auto helper = exe->parent_path() / "talvex-swap";
  // The error_code overload keeps exists() from throwing; a path that cannot be examined counts as
  // missing and ends in the same failure.
  std::error_code ec;
  if (!std::filesystem::exists(helper, ec)) return fail("updater stub not found at " + helper.string());
  const auto files = update_client::staged_files(*exe);
  if (!files) return fail("no pending-binary path");
  if (!std::filesystem::exists(files->pending, ec)) return fail("no staged binary at " + files->pending.string());
  if (!std::filesystem::exists(files->manifest, ec)) {
    return fail("no staged manifest at " + files->manifest.string() + " — refusing to swap an unauthenticated binary");
  }
  // The helper gets these by position: program, staged binary, this process's id, manifest. The
  // order is part of the contract with it.
  const QStringList arguments{QString::fromStdString(exe->string()), QString::fromStdString(files->pending.string()),
                              QString::number(QCoreApplication::applicationPid()),
                              QString::fromStdString(files->manifest.string())};
  QProcess swap;
  swap.setProgram(QString::fromStdString(helper.string()));
  swap.setArguments(arguments);
  // Detached, because the helper has to outlive this process, which launch_updater ends shortly
  // afterwards.
  if (!swap.startDetached()) return fail("start " + helper.string() + ": " + swap.errorString().toStdString());
  // The coming exit may skip the normal shutdown, and a sentinel left behind would look like a
  // crash to boot_watchdog, which could then roll the update back. It is cleared only once the
  // helper runs, since after a failed start this process carries on and still needs it. A failed
  // clear is just logged: the swap is already under way.
  if (auto cleared = clear_boot_pending(*exe); !cleared) {
    actions::core_log()->warn("boot-watchdog sentinel clear failed: {}", cleared.error().full());
  }
  return {};
}

}  // namespace

// Returns if the swap could not be started, with the short message in the update status and the
// full one in the log, or if exit_for_update itself returns. Otherwise the process ends here, so
// callers must save what they need beforehand.
void launch_updater(ui::AppState& app, const ActionOptions& options) {
  if (auto started = start_swap(options); !started) {
    actions::core_log()->warn("apply_update failed: {}", started.error().full());
    app.set_update_status(actions::qs("apply failed: " + started.error().message()));
    return;
  }
  QThread::msleep(200);
  if (options.exit_for_update) {
    options.exit_for_update();
  } else {
    // No static clean-up: it would race the runtime's worker threads, which still run.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    _exit(0);
  }
}

namespace actions {
namespace {

// The check comes before the addition because signed overflow is undefined. b must not be
// negative, or INT64_MAX - b would itself overflow. With a at INT64_MAX - 10 and b at 14400 the
// result is INT64_MAX.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return a > INT64_MAX - b ? INT64_MAX : a + b;
}

}  // namespace

// Without a release peer nothing failed: the updates dialog says so, the panel raises no alarm.
void check_for_updates(ui::AppState& app, const Ctx& ctx) {
  const auto peer = update_client::release_peer_id();
  if (!peer || !ctx.options->start_update_check) {
    app.set_update_notice(QStringLiteral("No release peer configured — auto-update disabled."));
    return;
  }
  // Both are set before the check starts, so they cannot overwrite an outcome it reports.
  app.set_update_notice({});
  app.set_update_checking(true);
  ctx.options->start_update_check(*ctx.runtime, ctx.window, ctx.shared, *peer);
}

void open_updates(ui::AppState& app, const Ctx& ctx) {
  update_settings_view(app, ctx.shared.db);
  app.set_updates_open(true);
}

void close_updates(ui::AppState& app, const Ctx&) { app.set_updates_open(false); }

void set_update_channel(ui::AppState& app, const Ctx& ctx, const QString& channel) {
  // Anything but "beta" becomes "stable", so no other value reaches the database.
  const std::string chosen = channel == QStringLiteral("beta") ? "beta" : "stable";
  const auto kept =
      ctx.shared.db->with([&](storage::Connection& db) { return storage::set_setting(db, "update_channel", chosen); });
  log_failure(kept, "store the update channel");
  app.set_release_channel(qs(chosen));
}

void snooze_update(ui::AppState& app, const Ctx& ctx) {
  // Stored as an absolute time, so the snooze holds across a restart: snoozed at 1000000, it ends
  // at 1014400.
  const std::int64_t until = saturating_add(storage::unix_seconds(), kSnoozeSeconds);
  log_failure(ctx.shared.db->with([&](storage::Connection& db) {
    return storage::set_setting(db, "update_snoozed_until", std::to_string(until));
  }),
              "store the update snooze");
  app.set_update_snoozed(true);
}

void dismiss_update_blocked(ui::AppState& app, const Ctx&) { app.set_update_status({}); }

void restart_to_update(ui::AppState& app, const Ctx& ctx) {
  const bool in_call = app.in_call();
  const bool unsent = app.draft_text().toUtf8().size() >= static_cast<qsizetype>(kUnsentDraftBytes);
  auto shared = ctx.shared;
  // Comes before the branch, since launch_updater may never return.
  persist_setting(app, shared);
  if (!in_call && !unsent) {
    launch_updater(app, *ctx.options);
    return;
  }
  if (in_call && unsent) {
    app.set_restart_confirm_reason(QStringLiteral("You're in a call and have an unsent draft."));
  } else if (in_call) {
    app.set_restart_confirm_reason(QStringLiteral("You're currently in a call."));
  } else {
    app.set_restart_confirm_reason(QStringLiteral("You have an unsent draft."));
  }
  app.set_restart_confirm_open(true);
}

void confirm_restart(ui::AppState& app, const Ctx& ctx) {
  auto shared = ctx.shared;
  // Done again because time has passed while the confirmation was open.
  persist_setting(app, shared);
  app.set_restart_confirm_open(false);
  launch_updater(app, *ctx.options);
}

void dismiss_restart_confirm(ui::AppState& app, const Ctx&) {
  app.set_restart_confirm_open(false);
  app.set_restart_confirm_reason({});
}

}  // namespace actions
}  // namespace talvex::app

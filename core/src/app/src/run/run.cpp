#include "talvex/app/run/run.hpp"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "talvex/app/actions/install.hpp"
#include "talvex/app/actions/update_check.hpp"
#include "talvex/app/boot_watchdog.hpp"
#include "talvex/app/crash_log.hpp"
#include "talvex/app/events/toast.hpp"
#include "talvex/app/events/toast_dbus.hpp"
#include "talvex/app/events/update_tasks.hpp"
#include "talvex/app/logging.hpp"
#include "talvex/app/run/demo.hpp"
#include "talvex/app/run/startup_steps.hpp"
#include "talvex/app/run/stop_network.hpp"
#include "talvex/app/run/store_problem.hpp"
#include "talvex/app/run/store_wait.hpp"
#include "talvex/app/run/window_setup.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/tray_glue.hpp"
#include "talvex/app/version.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/ui/app_state.hpp"
#include "talvex/ui/root_window.hpp"
#include "talvex/update/release_keys.hpp"
#include "talvex/update_client/peer_addr.hpp"

namespace talvex::app {
namespace {

// The window is deleted before the engine that made it.
struct WindowDeleter {
  void operator()(QQuickWindow* window) const { delete window; }
};

struct StopRuntime {
  std::unique_ptr<Runtime>& runtime;
  ~StopRuntime() { runtime.reset(); }
};

}  // namespace

Result<void> run(const RunEnvironment& environment) {
  // Diagnostics first. The desktop entry has usually set both up already; these calls then
  // keep what is there.
  std::optional<std::filesystem::path> data_dir;
  if (auto dir = storage::data_dir()) data_dir = *dir;
  install_crash_hook(data_dir);
  init_logging(data_dir);
  auto log = log::get("talvex_core");
  if (auto warning = update::release_keys_warning(); !warning.empty()) log->warn("{}", warning);

  if (QCoreApplication::instance() == nullptr) {
    return fail(Error("no application object").context("create root window"));
  }
  // The window's QML loads in the background while the store opens and the fonts register.
  ui::start_preparing_first_frame_gui();
  ui::AppState state(nullptr);
  QQmlEngine engine;
  ui::start_loading_root_window(engine, state);

  // A store that cannot be opened is said in the window; a store in memory stands in for it.
  auto opened = storage::open_db();
  std::optional<Error> unopened;
  if (!opened) {
    unopened = std::move(opened.error());
    opened = storage::Connection::open_in_memory();
    if (!opened) return fail(std::move(opened.error()).context("open db"));
  }
  storage::Connection db = std::move(*opened);

  std::unique_ptr<Runtime> runtime;
  try {
    runtime = std::make_unique<Runtime>(2);
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("build async runtime"));
  }

  // The fonts of the first screen before the window is made, so that no text is laid out
  // without them; the rest once that screen is shown.
  ui::prepare_first_frame_gui();
  // Known before the window is made, so that only the screen to be shown is built.
  const bool demo = demo_mode_from_env();
  const auto store_path = storage::db_path();
  const std::string store_file = !unopened ? store_file_of(db) : store_path ? store_path->string() : std::string();
  // Held by another program or without room, it opens later, once it can (below).
  std::optional<StoreAwaited> awaited;
  if (unopened) {
    awaited = show_unopened_store(state, store_file, *unopened);
  } else if (!demo) {
    show_first_screen(state, db);
  }
  state.set_force_mobile(force_mobile_from_env());
  auto created = ui::create_root_window(engine, state);
  if (!created) return fail(std::move(created.error()));
  std::unique_ptr<QQuickWindow, WindowDeleter> window(*created);
  // On every way out the runtime's tasks end first, before the window and the state go.
  const StopRuntime stop_runtime{runtime};

  if (!unopened) apply_saved_window_state(*window, db);
  give_empty_models(state);
  if (demo) fill_demo_data(state);

  state.set_app_version(QString::fromUtf8(kAppVersion.data(), static_cast<qsizetype>(kAppVersion.size())));
  state.set_release_key_id(QString::fromStdString(update::release_key_fingerprint()));

  if (auto status = read_swap_status()) state.set_update_status(QString::fromStdString(*status));
  if (auto message = boot_watchdog()) state.set_update_status(QString::fromStdString(*message));
  write_boot_pending_or_warn();

  tray_attach_window(WindowRef::here(&state, window.get()));
  show_store_damage_when_found(WindowRef::here(&state, window.get()), store_file);

  SharedState shared = SharedState::create(std::move(db));
  set_toast_presenter(show_toast_dbus);
  const auto update_config = program_update_config(*runtime, shared.db);
  ActionOptions options;
  options.start_update_check = manual_update_check_starter(update_config);
  options.tray_available = environment.tray_available;
  ActionHandlers handlers(state, window.get(), shared, *runtime, std::move(options));
  handlers.install_first_group();

  // Updates are looked for only with the store open: a check records what it found there, and a
  // manifest is judged against the release it last took.
  const auto start_update_tasks = [&] {
    const auto release_peer = update_client::release_peer_id();
    if (!release_peer) log->info("TALVEX_RELEASE_PEER not set; auto-update will rely on friend gossip only");
    runtime->spawn(offer_staged_update(WindowRef::here(&state, window.get()), update_config));
    runtime->spawn(update_check_loop(WindowRef::here(&state, window.get()), update_config, shared.peer_versions,
                                     std::make_shared<update_client::GossipBlacklist>(), release_peer));
  };
  if (!unopened) {
    shared.db->with([&](storage::Connection& c) { load_update_settings(state, c, storage::unix_seconds()); });
    start_update_tasks();
    if (environment.store_opened) environment.store_opened();
  }

  handlers.install_second_group();
  handlers.install_close_request();
  state.set_custom_title_bar(true);
  handlers.install_window_group();

  if (demo) install_demo_select_chat(state, window.get());

  // The store in memory gives way to the real one, and the window goes on as after an open at
  // start: the update settings from it and its first screen, set with the store's lock let go.
  std::optional<StoreWait> store_wait;
  if (awaited && !demo) {
    const auto open = [] { return storage::open_db(kStoreRetryHeldWait); };
    store_wait.emplace(state, store_file, *awaited, open, [&](storage::Connection opened) {
      const std::string file = store_file_of(opened);
      load_update_settings(state, opened, storage::unix_seconds());
      opened.checkpoint_in_background();
      show_store_damage_when_found(WindowRef::here(&state, window.get()), file);
      const auto first = shared.db->with([&](storage::Connection& c) {
        c = std::move(opened);
        return first_screen_of(c);
      });
      show_first_screen(state, file, first);
      start_update_tasks();
      if (environment.store_opened) environment.store_opened();
    });
  }

  window->show();
  ui::after_first_frame(*window, ui::complete_gui);

  // A swapped-in build that has run this long after showing its window has started well:
  // a later crash of it is no reason to roll back.
  QTimer boot_confirm;
  boot_confirm.setSingleShot(true);
  QObject::connect(&boot_confirm, &QTimer::timeout, [] { confirm_boot(); });
  boot_confirm.start(std::chrono::duration_cast<std::chrono::milliseconds>(kBootConfirmDelay));

  if (const int status = QCoreApplication::exec(); status != 0) {
    return fail(Error("the event loop ended with status " + std::to_string(status)).context("run event loop"));
  }

  window->hide();
  tray_detach_window();
  clear_boot_pending_or_warn();
  stop_network(*runtime, shared);
  // Ends every task still on the runtime before the state they hold goes.
  runtime.reset();
  return {};
}

}  // namespace talvex::app

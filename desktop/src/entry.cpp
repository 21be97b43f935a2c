#include "talvex/desktop/entry.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QStyleHints>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "talvex/app/boot_watchdog.hpp"
#include "talvex/app/crash_log.hpp"
#include "talvex/app/exe_path.hpp"
#include "talvex/app/invite_handoff.hpp"
#include "talvex/app/invite_link.hpp"
#include "talvex/app/logging.hpp"
#include "talvex/app/program_identity.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/app/run/run.hpp"
#include "talvex/app/tray_glue.hpp"
#include "talvex/desktop/desktop_entry.hpp"
#include "talvex/desktop/kbd_layout_fix.hpp"
#include "talvex/desktop/single_instance.hpp"
#include "talvex/desktop/tray.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/db.hpp"

namespace talvex::desktop {
namespace {

int g_signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

// On the listener thread: what a later instance sent, a request to show the window or a link.
void on_instance_message(std::string message) {
  if (message == kShowWindowRequest) {
    app::tray_show_window();
  } else {
    app::handle_invite_link(message);
  }
}

}  // namespace

void quit_on_termination_signals() {
  if (g_signal_pipe[0] >= 0 || QCoreApplication::instance() == nullptr) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
    app::tray_quit();
  });
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

int desktop_main(int& argc, char** argv, const std::function<Result<void>(const app::RunEnvironment&)>& run) {
  // Before the first file is written: under a file-size limit (ulimit -f) a write past it then
  // fails with EFBIG, which the store tells and tries again like any failed write, rather than
  // the signal ending the program without a line in the log.
  ::signal(SIGXFSZ, SIG_IGN);
  app::current_exe();  // read once, before anything can rename the file

  std::optional<std::string> link;
  for (int i = 1; i < argc && !link; ++i) {
    if (app::is_invite_link(argv[i])) link = argv[i];
  }

  auto dir = storage::data_dir();
  const std::optional<std::filesystem::path> data = dir ? std::optional(*dir) : std::nullopt;
  // The diagnostics are set up here already, so that this entry's own lines are kept too;
  // the core's start-up finds them installed.
  app::install_crash_hook(data);
  app::init_logging(data);
  auto log = log::get("talvex_desktop");

  std::optional<InstanceLock> lock;
  if (!dir) {
    log->warn("single-instance check failed, continuing anyway: {}", dir.error().context("resolve data dir").full());
  } else if (auto taken = acquire_instance_lock(*dir); !taken) {
    log->warn("single-instance check failed, continuing anyway: {}", taken.error().full());
  } else if (taken->has_value()) {
    lock = std::move(**taken);
  } else {
    // Without a link, started again while the window is hidden in the tray: the user wants to see it.
    const auto sent = forward_invite(*dir, link ? std::string_view(*link) : kShowWindowRequest);
    if (sent) {
      log->info(link ? "talvex-desktop: forwarded invite link to running instance"
                     : "talvex-desktop: asked the running instance to show its window");
    } else if (auto again = acquire_instance_lock(*dir); again && again->has_value()) {
      // It ended while this one waited for its listener: what this start was for is done here.
      log->info("talvex-desktop: the running instance ended before it took this start's request; going on in its "
                "place");
      lock = std::move(**again);
    } else if (link) {
      log->warn(
          "talvex-desktop: could not forward invite to running instance: {}; the link was not opened: open it again "
          "once Talvex can use its store",
          sent.error().full());
    } else {
      log->warn("talvex-desktop: could not ask the running instance to show its window: {}", sent.error().full());
    }
    if (!lock) {
      log->info("talvex-desktop: another instance is already running, exiting");
      app::flush_logs();
      return 0;
    }
  }
  // A rollback restarts the restored program, which must find the lock free.
  app::set_before_relaunch([&lock] {
    if (lock) lock->release();
  });

  // The hand-off listens from here where it can, and at the latest once the store is open: on a
  // full disk its port file cannot be written before.
  bool listening = false;
  const auto listen = [&] {
    return start_invite_listener(*dir, {std::chrono::milliseconds(2000), on_instance_message});
  };
  if (!dir) {
    log->warn("invite IPC listener disabled: {}", dir.error().context("resolve data dir").full());
  } else if (auto r = listen(); !r) {
    log->warn("invite IPC listener not started yet: {}; tried again once the store is open", r.error().full());
  } else {
    listening = true;
  }
  const auto listen_once_the_store_is_open = [&] {
    if (listening || !dir) return;
    if (auto r = listen(); !r) {
      log->warn("invite IPC listener disabled: {}", r.error().full());
    } else {
      listening = true;
      log->info("invite IPC listener started once the store was open");
    }
  };
  if (link) app::set_pending_invite(*link);

  QApplication qt(argc, argv);
  // The name the desktop shows for the program, the tray item's title and id among others;
  // without it the toolkit uses the executable's name.
  QCoreApplication::setApplicationName(app::qs(app::kProgramName));
  // Drawing and comparing the icons takes longer than the first frame may wait; nothing needs
  // the files before a link is opened or a notification shown.
  std::thread registration([log] {
    // At the lowest priority, so that it does not take the CPU from the start-up.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    if (auto r = register_url_scheme(); !r) log->warn("URL-scheme registration failed: {}", r.error().full());
    if (auto r = register_aumid(); !r) log->warn("AppUserModelID registration failed: {}", r.error().full());
  });
  // The composer draws a steady cursor, yet a text area that blinks redraws the window at each
  // blink: a chat left open with the composer focused woke the program 9 times a second.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  // The window may be hidden to the tray; the loop ends only when asked to.
  QApplication::setQuitOnLastWindowClosed(false);
  std::unique_ptr<Tray> tray;
  if (auto built = build_tray(); !built) {
    log->warn("tray icon disabled: {}", built.error().full());
  } else {
    tray = std::move(*built);
  }
  install_layout_hook();
  quit_on_termination_signals();

  const Result<void> result = run({tray != nullptr, listen_once_the_store_is_open});
  registration.join();
  tray.reset();
  // A later start then finds no listener to hand its link to, and waits for the next one.
  if (listening) remove_invite_port_file(*dir);
  app::set_before_relaunch({});
  lock.reset();
  app::flush_logs();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().full().c_str());
    return 1;
  }
  return 0;
}

}  // namespace talvex::desktop

// The desktop entry with a stand-in for the core: entry_probe [args...]. The stand-in has a
// hidden window; it prints the window's add-friend field whenever it is filled and "window
// shown" when the window is shown, and ends with the event loop; with PROBE_RUN_FAILS set it
// fails at once instead. Its store opens at once, or with PROBE_STORE_OPENS_WITH set once
// that file is there, printing "store open".
#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "talvex/app/invite_handoff.hpp"
#include "talvex/app/tray_glue.hpp"
#include "talvex/desktop/entry.hpp"

using namespace talvex;

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

Result<void> stand_in_run(const app::RunEnvironment& environment) {
  if (std::getenv("PROBE_RUN_FAILS") != nullptr) return fail(Error("disk full").context("open db"));
  QObject state;
  state.setProperty("own_endpoint_id", QString("ready"));
  state.setProperty("add_friend_open", false);
  QWindow window;
  QObject::connect(&window, &QWindow::visibleChanged, [](bool visible) {
    if (visible) say("window shown");
  });
  const auto ref = app::WindowRef::here(&state, &window);
  app::tray_attach_window(ref);
  app::take_pending_invite(ref);
  const char* opens_with = std::getenv("PROBE_STORE_OPENS_WITH");
  bool store_open = false;
  const auto open_store = [&] {
    store_open = true;
    environment.store_opened();
  };
  if (opens_with == nullptr) open_store();
  say("ready");
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!store_open && std::filesystem::exists(opens_with)) {
      open_store();
      say("store open");
    }
    if (!state.property("add_friend_open").toBool()) return;
    say("add_friend_input=" + state.property("add_friend_input").toString());
    state.setProperty("add_friend_open", false);
    window.hide();
  });
  poll.start(10);
  const int rc = QCoreApplication::exec();
  app::tray_detach_window();
  say("loop ended");
  if (rc != 0) return fail("run event loop");
  return {};
}

}  // namespace

int main(int argc, char** argv) { return desktop::desktop_main(argc, argv, stand_in_run); }

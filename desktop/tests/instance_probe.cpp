// One desktop instance as far as the single-instance check goes: instance_probe <data dir> [args...].
// The first for a data directory listens for invite links and prints the add-friend field once
// it is filled; a later one forwards its link and exits 0.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include <cstdio>

#include "talvex/app/invite_handoff.hpp"
#include "talvex/app/invite_link.hpp"
#include "talvex/app/tray_glue.hpp"
#include "talvex/desktop/single_instance.hpp"

using namespace talvex;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::optional<std::string> link;
  for (int i = 2; i < argc && !link; ++i) {
    if (app::is_invite_link(argv[i])) link = argv[i];
  }

  auto lock = desktop::acquire_instance_lock(dir);
  if (!lock) {
    std::printf("lock error: %s\n", lock.error().full().c_str());
    return 4;
  }
  if (!lock->has_value()) {
    std::printf(link && desktop::forward_invite(dir, *link) ? "forwarded\n" : "not forwarded\n");
    return 0;
  }

  QCoreApplication qt(argc, argv);
  auto started = desktop::start_invite_listener(
      dir, {std::chrono::milliseconds(500), [](std::string l) { app::handle_invite_link(l); }});
  if (!started) {
    std::printf("listener error: %s\n", started.error().full().c_str());
    return 5;
  }
  if (link) app::set_pending_invite(*link);

  QObject state;
  state.setProperty("own_endpoint_id", QString("ready"));
  state.setProperty("add_friend_open", false);
  app::tray_attach_window(app::WindowRef::here(&state, nullptr));
  app::take_pending_invite(app::WindowRef::here(&state, nullptr));
  std::printf("ready\n");
  std::fflush(stdout);

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!state.property("add_friend_open").toBool()) return;
    std::printf("add_friend_input=%s\n", state.property("add_friend_input").toString().toUtf8().constData());
    std::fflush(stdout);
    state.setProperty("add_friend_open", false);
    if (state.property("add_friend_input").toString() == "@quit") qt.quit();
  });
  poll.start(10);
  QTimer::singleShot(20000, &qt, [&] { qt.exit(3); });
  const int rc = qt.exec();
  app::tray_detach_window();
  return rc;
}

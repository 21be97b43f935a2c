/*
 * Checks the tray menu, the handling of icon and menu events, and the failure to build a tray
 * where the platform has none. Events go straight to the handler functions, and their effect is
 * read from a QWindow's visibility, from captured log lines or from the exit code of the event
 * loop. The attached window is state shared by the whole process, so the fixture detaches it
 * before and after each test.
 */
#include "talvex/desktop/tray.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

#include "talvex/app/tray_glue.hpp"
#include "talvex/log.hpp"

namespace talvex::desktop {
namespace {

using K = TrayIconEvent::Kind;
using B = TrayIconEvent::Button;
using S = TrayIconEvent::State;

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void SetUp() override { app::tray_detach_window(); }
  void TearDown() override { app::tray_detach_window(); }

  // The last lines a logger wrote.
  static std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> capture(const std::string& target) {
    // Holds up to eight lines, so a test that expects one line would also see extra ones. The sink
    // stays on the logger after the test.
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    log::get(target)->sinks().push_back(ring);
    return ring;
  }

  // QApplication keeps references to argc_ and argv_, so they are declared before app_ and outlive
  // it.
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
};

TEST_F(TrayTest, TheMenuHasItsTwoItems) {
  Tray tray;
  const auto actions = tray.menu().actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Open Talvex");
  EXPECT_EQ(actions[0]->objectName(), "talvex.tray.open");
  EXPECT_EQ(actions[1]->text(), "Quit");
  EXPECT_EQ(actions[1]->objectName(), "talvex.tray.quit");
  for (auto* a : actions) {
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(a->shortcut().isEmpty());
  }
  EXPECT_EQ(tray.icon().toolTip(), "Talvex");
}

TEST_F(TrayTest, WithoutATrayBuildingFails) {
  // The offscreen platform offers no system tray.
  const auto tray = build_tray();
  ASSERT_FALSE(tray.has_value());
  EXPECT_TRUE(tray.error().message().starts_with("build tray icon: ")) << tray.error().full();
}

// A left click arrives as Down and then Up; only Up counts, so one click asks for the window once.
TEST_F(TrayTest, OnlyALeftReleaseOrDoubleClickShowsTheWindow) {
  const std::vector<std::pair<TrayIconEvent, bool>> cases{
      {{K::Click, B::Left, S::Down}, false}, {{K::Click, B::Right, S::Up}, false},
      {{K::Click, B::Middle, S::Up}, false}, {{K::Enter}, false},
      {{K::Move}, false},                    {{K::Leave}, false},
      {{K::Click, B::Left, S::Up}, true},    {{K::DoubleClick, B::Left}, true},
  };
  for (const auto& [event, shows] : cases) {
    // A new window starts hidden, so its visibility can only come from this case's event.
    QWindow window;
    app::tray_attach_window(app::WindowRef::here(&window, &window));
    on_tray_icon_event(event);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.isVisible(), shows) << static_cast<int>(event.kind) << "/" << static_cast<int>(event.button);
    // Must come before the window goes out of scope, or the registration would outlast it.
    app::tray_detach_window();
  }
  EXPECT_EQ(tray_icon_event_for(QSystemTrayIcon::Trigger).kind, K::Click);
  EXPECT_EQ(tray_icon_event_for(QSystemTrayIcon::Context).button, B::Right);
}

TEST_F(TrayTest, OpenBeforeTheWindowExistsOnlyLogs) {
  auto ring = capture("talvex_core::tray");
  on_tray_menu_event(kTrayOpenId);
  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("tray: show requested but no window registered yet"), std::string::npos);

  QWindow window;
  app::tray_attach_window(app::WindowRef::here(&window, &window));
  on_tray_menu_event(kTrayOpenId);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayTest, UnknownIdsAreLoggedAndQuitEndsTheLoop) {
  auto ring = capture("talvex_desktop");
  on_tray_menu_event("talvex.tray.other");
  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("tray: unknown menu id talvex.tray.other"), std::string::npos);

  Tray tray;
  // Triggered from inside the loop, because an exit requested before exec() has no effect.
  QTimer::singleShot(0, [&] { tray.menu().actions()[1]->trigger(); });
  // If Quit does not end the loop, this does after five seconds, and the 7 fails the check instead
  // of leaving the test hanging.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
}  // namespace talvex::desktop

// talvex-desktop with an observer: run_probe [args...]. Once the main window is on screen it
// prints what the start-up made of it as key=value lines, saves a picture of it to
// PROBE_SCREENSHOT when that is set, and quits the way the tray's Quit does (or ends the
// loop with the status PROBE_EXIT_STATUS). When the core has ended it prints "run ended",
// whether the boot sentinel is still there and whether the tray still holds the window.
// With PROBE_HOLD set it does not quit: it prints "screen=" and "store_problem=" again as they
// change, with the problem screen's own text as "shown_problem=", "room_low=" and
// "writes_failing=" as either changes, and "add_friend_input=" as the add-friend form opens,
// until it is ended; on the unlock screen it unlocks with PROBE_PASSPHRASE when that is set.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "talvex/app/boot_watchdog.hpp"
#include "talvex/app/run/run.hpp"
#include "talvex/app/tray_glue.hpp"
#include "talvex/desktop/entry.hpp"
#include "talvex/ui/app_state.hpp"

using namespace talvex;

namespace {

// A value on one line: its line breaks as "\n".
void say(const std::string& key, const QString& value) {
  QString line = value;
  line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  std::printf("%s=%s\n", key.c_str(), line.toUtf8().constData());
  std::fflush(stdout);
}
void say(const std::string& key, long long value) { say(key, QString::number(value)); }

bool sentinel_present() {
  const auto path = app::boot_pending_path();
  return path && std::filesystem::exists(*path);
}

QQuickWindow* main_window() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->objectName() == QLatin1String("app_window")) return qobject_cast<QQuickWindow*>(w);
  }
  return nullptr;
}

// The text the store problem screen shows, when it is the screen shown.
QQuickItem* visible_item(QQuickItem* item, const QString& name) {
  if (!item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (auto* child : item->childItems()) {
    if (auto* found = visible_item(child, name)) return found;
  }
  return nullptr;
}

QString shown_problem(QQuickWindow& window) {
  auto* screen = visible_item(window.contentItem(), QStringLiteral("StoreProblemScreen"));
  auto* problem = screen != nullptr ? visible_item(screen, QStringLiteral("problem")) : nullptr;
  return problem != nullptr ? problem->property("text").toString() : QString();
}

void keep_reporting(QQuickWindow& window, ui::AppState& state) {
  const auto screen_and_text = [&window, &state] {
    say("screen", state.screen());
    say("store_problem", state.store_problem());
    say("shown_problem", shown_problem(window));
  };
  QObject::connect(&state, &ui::AppState::screenChanged, &window, screen_and_text);
  QObject::connect(&state, &ui::AppState::store_problemChanged, &window, screen_and_text);
  const auto disk_words = [&state] {
    say("room_low", state.room_low());
    say("writes_failing", state.writes_failing());
  };
  QObject::connect(&state, &ui::AppState::room_lowChanged, &window, disk_words);
  QObject::connect(&state, &ui::AppState::writes_failingChanged, &window, disk_words);
  QObject::connect(&state, &ui::AppState::add_friend_openChanged, &window, [&state] {
    if (state.add_friend_open()) say("add_friend_input", state.add_friend_input());
  });
  const char* passphrase = std::getenv("PROBE_PASSPHRASE");
  if (passphrase == nullptr) return;
  const auto unlock = [&state, text = QString::fromLocal8Bit(passphrase)] {
    if (state.screen() != ui::AppScreen::Unlock) return;
    state.set_passphrase_input(text);
    state.unlock_account();
  };
  QObject::connect(&state, &ui::AppState::screenChanged, &window, unlock);
  unlock();
}

void report(QQuickWindow& window) {
  auto* state = ui::AppState::create(qmlEngine(&window), nullptr);
  say("platform", QGuiApplication::platformName());
  say("screen", state->screen());
  say("store_problem", state->store_problem());
  say("shown_problem", shown_problem(window));
  const double ratio = window.devicePixelRatio();
  const QRect g = window.geometry();
  say("geometry", QStringLiteral("%1,%2,%3,%4")
                      .arg(qRound(g.x() * ratio))
                      .arg(qRound(g.y() * ratio))
                      .arg(qRound(g.width() * ratio))
                      .arg(qRound(g.height() * ratio)));
  say("contacts", state->contacts_model().rowCount());
  say("chat_messages", state->chat_messages_model().rowCount());
  say("selected_contact", state->selected_contact());
  say("chat_open", state->chat_open());
  say("own_nickname", state->own_nickname());
  say("app_version", state->app_version());
  say("release_key_id", state->release_key_id());
  say("release_channel", state->release_channel());
  say("update_snoozed", state->update_snoozed());
  say("update_status", state->update_status());
  say("custom_title_bar", state->custom_title_bar());
  say("force_mobile", state->force_mobile());
  say("sentinel", sentinel_present());
  if (const char* path = std::getenv("PROBE_SCREENSHOT")) {
    const QImage image = window.grabWindow();
    say("screenshot", image.save(QString::fromLocal8Bit(path)) ? QString::fromLocal8Bit(path) : QString());
  }
  if (std::getenv("PROBE_HOLD") != nullptr) {
    keep_reporting(window, *state);
  } else if (const char* status = std::getenv("PROBE_EXIT_STATUS")) {
    QCoreApplication::exit(std::atoi(status));
  } else {
    app::tray_quit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  return desktop::desktop_main(argc, argv, [](const app::RunEnvironment& environment) {
    // Waits for the window to be on screen, then lets its first frames settle.
    QTimer watch;
    int settled = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QQuickWindow* window = main_window();
      if (window == nullptr || !window->isExposed()) return;
      if (++settled < 20) return;
      watch.stop();
      report(*window);
    });
    watch.start(50);
    auto result = app::run(environment);
    std::printf("run ended\nsentinel=%d\ntray_slot=%d\n", sentinel_present() ? 1 : 0,
                app::registered_window() ? 1 : 0);
    std::fflush(stdout);
    return result;
  });
}

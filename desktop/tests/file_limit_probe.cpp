// talvex-desktop with an observer, for a file-size limit set from outside (prlimit --pid). It
// unlocks with PROBE_PASSPHRASE and, once the first friend is listed, prints "ready". When its
// limit is lowered it makes two changes as the user would: a draft for that friend far longer
// than the limit, and the name PROBE_NAME for the friend; then it prints "changed". Each time
// the window's sign of failed writes changes it prints "writes_failing=0" or "=1". It ends as
// the program does, on SIGTERM.
#include <sys/resource.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "talvex/app/run/run.hpp"
#include "talvex/desktop/entry.hpp"
#include "talvex/ui/app_state.hpp"

using namespace talvex;

namespace {

// The draft's length, which the test checks.
constexpr int kDraftLines = 1 << 16;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

QQuickWindow* main_window() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->objectName() == QLatin1String("app_window")) return qobject_cast<QQuickWindow*>(w);
  }
  return nullptr;
}

bool limited() {
  rlimit now{};
  return ::getrlimit(RLIMIT_FSIZE, &now) == 0 && now.rlim_cur != RLIM_INFINITY;
}

// 64 Ki lines of 16 characters: 1 MiB.
QString long_draft() {
  QString text;
  text.reserve(kDraftLines * 16);
  for (int i = 0; i < kDraftLines; ++i) text += QStringLiteral("draft line %1\n").arg(i % 10000, 4, 10, QLatin1Char('0'));
  return text;
}

enum class Step { unlock, wait_for_friend, wait_for_limit, done };

}  // namespace

int main(int argc, char** argv) {
  return desktop::desktop_main(argc, argv, [](const app::RunEnvironment& environment) {
    QTimer watch;
    Step step = Step::unlock;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QQuickWindow* window = main_window();
      if (window == nullptr || !window->isExposed()) return;
      auto* state = ui::AppState::create(qmlEngine(window), nullptr);
      switch (step) {
        case Step::unlock:
          if (state->screen() != ui::AppScreen::Unlock) return;
          state->set_passphrase_input(QString::fromLocal8Bit(std::getenv("PROBE_PASSPHRASE")));
          state->unlock_account();
          step = Step::wait_for_friend;
          return;
        case Step::wait_for_friend:
          if (state->screen() != ui::AppScreen::Main || state->contacts_model().rows().empty()) return;
          QObject::connect(state, &ui::AppState::writes_failingChanged, [state] {
            say("writes_failing=" + std::to_string(state->writes_failing() ? 1 : 0));
          });
          step = Step::wait_for_limit;
          say("ready");
          return;
        case Step::wait_for_limit: {
          if (!limited()) return;
          const QString peer = state->contacts_model().rows().front().endpoint_id;
          state->select_chat(peer);
          state->set_draft_text(long_draft());
          state->open_rename_friend();
          state->set_rename_input(QString::fromLocal8Bit(std::getenv("PROBE_NAME")));
          state->save_friend_name();
          // Leaving the conversation keeps its draft.
          state->select_chat(QString());
          step = Step::done;
          say("changed");
          return;
        }
        case Step::done:
          return;
      }
    });
    watch.start(50);
    return app::run(environment);
  });
}

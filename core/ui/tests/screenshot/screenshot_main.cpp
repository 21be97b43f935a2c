// Draws the root window with each shared part under a real X server and saves PNG pictures:
// root-window.png (title strip, toast, notice, buttons, error line) and dialog-frame.png.
//   talvex-ui-screenshot <output directory>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

#include "talvex/ui/app_state.hpp"
#include "talvex/ui/root_window.hpp"

namespace {

void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QQuickWindow& window, const QString& path) {
  const QImage image = window.grabWindow();
  if (image.isNull() || !image.save(path)) {
    std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    return false;
  }
  std::printf("wrote %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) return 1;

  talvex::ui::prepare_gui();
  QQmlEngine engine;
  talvex::ui::AppState state(nullptr);
  state.set_custom_title_bar(true);
  state.set_screen_value(-1);  // no screen: only the window frame
  state.set_onboarding_error(QStringLiteral("wrong passphrase"));

  auto window = talvex::ui::create_root_window(engine, state);
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().full().c_str());
    return 1;
  }
  QQuickWindow* root = *window;

  QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(TALVEX_SHOWCASE_QML)));
  QObject* object = component.create();
  auto* showcase = qobject_cast<QQuickItem*>(object);
  auto* area = root->findChild<QQuickItem*>(QStringLiteral("content_area"));
  if (!showcase || !area) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  showcase->setParentItem(area);

  root->show();
  settle(300);
  // The toast and the notice, shown after the window so that they fade in as they would.
  state.set_toast_text(QStringLiteral("Copied"));
  state.set_message_banner_name(QStringLiteral("Ann Example"));
  state.set_message_banner_preview(QStringLiteral("Are we still meeting at eight?"));
  state.set_message_banner_peer(QString(64, QLatin1Char('a')));
  settle(500);
  if (!save(*root, out.filePath(QStringLiteral("root-window.png")))) return 1;

  state.set_toast_text(QString());
  state.set_message_banner_peer(QString());
  showcase->setProperty("with_dialog", true);
  settle(500);
  if (!save(*root, out.filePath(QStringLiteral("dialog-frame.png")))) return 1;

  delete showcase;
  delete root;
  return 0;
}

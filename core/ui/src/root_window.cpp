#include "talvex/ui/root_window.hpp"

#include "talvex/ui/accessibility.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QResource>

namespace talvex::ui {
namespace {

class CloseRequestFilter : public QObject {
 public:
  CloseRequestFilter(QWindow& window, std::function<void()> handler)
      : QObject(&window), window_(window), handler_(std::move(handler)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_ || event->type() != QEvent::Close) return false;
    event->ignore();
    if (handler_) handler_();
    window_.hide();
    return true;
  }

 private:
  QWindow& window_;
  std::function<void()> handler_;
};

}  // namespace

void register_embedded_fonts() {
  // Registration order matters to the font matcher: the families are found by name later.
  static const char* const fonts[] = {
      ":/talvex/fonts/Inter-Regular.otf",        ":/talvex/fonts/Inter-Medium.otf",
      ":/talvex/fonts/Inter-SemiBold.otf",       ":/talvex/fonts/Inter-Bold.otf",
      ":/talvex/fonts/JetBrainsMono-Regular.ttf", ":/talvex/fonts/JetBrainsMono-Medium.ttf",
  };
  for (const char* path : fonts) {
    // Read where the program file holds them (stored uncompressed), not copied to the heap.
    const QResource font(QString::fromLatin1(path));
    const QByteArray data = font.compressionAlgorithm() == QResource::NoCompression
                                ? QByteArray::fromRawData(reinterpret_cast<const char*>(font.data()),
                                                          static_cast<qsizetype>(font.size()))
                                : font.uncompressedData();
    QFontDatabase::addApplicationFontFromData(data);
  }
}

void prepare_gui() {
  // Frames no more often than a 60 Hz display shows them: without a vertical sync (software
  // rendering, offscreen) Qt draws every 5 ms, and a stream of list changes would spend the UI
  // thread on frames nobody sees. Read once, at the first frame.
  if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "16");
  // The Basic style is light whatever the desktop's colour scheme.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  register_embedded_fonts();
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(13);
  QGuiApplication::setFont(font);
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Talvex/assets/logo.png")));
}

Result<QQuickWindow*> create_root_window(QQmlEngine& engine, AppState& state) {
  state.attach(engine);
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Talvex/AppWindow.qml")));
  QObject* object = component.create();
  auto* window = qobject_cast<QQuickWindow*>(object);
  if (!window) {
    delete object;
    QString errors;
    for (const auto& error : component.errors()) {
      if (!errors.isEmpty()) errors += QStringLiteral("; ");
      errors += error.toString();
    }
    return fail(Error(errors.isEmpty() ? std::string("root component is not a window") : errors.toStdString())
                    .context("create root window"));
  }
  QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
  install_accessibility_rules();
  return window;
}

Qt::Edges resize_edges(int edge) {
  switch (edge) {
    case 0: return Qt::TopEdge;
    case 1: return Qt::BottomEdge;
    case 2: return Qt::RightEdge;
    case 3: return Qt::LeftEdge;
    case 4: return Qt::TopEdge | Qt::RightEdge;
    case 5: return Qt::TopEdge | Qt::LeftEdge;
    case 6: return Qt::BottomEdge | Qt::RightEdge;
    default: return Qt::BottomEdge | Qt::LeftEdge;
  }
}

void start_window_drag(QWindow& window) { window.startSystemMove(); }

void start_window_resize(QWindow& window, int edge) { window.startSystemResize(resize_edges(edge)); }

void minimize_window(QWindow& window) { window.showMinimized(); }

void on_close_request(QWindow& window, std::function<void()> handler) {
  window.installEventFilter(new CloseRequestFilter(window, std::move(handler)));
}

bool toggle_maximize(QWindow& window) {
  if (window.windowStates().testFlag(Qt::WindowMaximized)) {
    window.showNormal();
  } else {
    window.showMaximized();
  }
  return window.windowStates().testFlag(Qt::WindowMaximized);
}

void follow_maximized(QWindow& window, AppState& state) {
  QObject::connect(&window, &QWindow::windowStateChanged, &state,
                   [&state](Qt::WindowState now) { state.set_window_maximized(now == Qt::WindowMaximized); });
}

}  // namespace talvex::ui

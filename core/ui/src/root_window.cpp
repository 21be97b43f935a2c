#include "talvex/ui/root_window.hpp"

#include "emoji_clusters.hpp"
#include "sliced_incubation.hpp"
#include "talvex/ui/accessibility.hpp"
#include "talvex/ui/redo_key.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QResource>

#include <future>
#include <initializer_list>
#include <memory>
#include <vector>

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

struct BundledFace {
  const char* path;
  const char* family;
  int weight;
  // The built-in copy's character map differs from an installed one's: Inter's has no emoji
  // (an installed one has their black outlines), the colour font's has the emoji selector.
  bool replaces_installed = false;
};

// Whether the installed fonts already give the family at this weight (upright); the toolkit
// then draws with the installed face, and registering the bundled copy only costs its parsing.
bool installed(const BundledFace& face) {
  const QString family = QString::fromLatin1(face.family);
  const QStringList styles = QFontDatabase::styles(family);
  for (const QString& style : styles) {
    if (QFontDatabase::weight(family, style) == face.weight && !QFontDatabase::italic(family, style)) return true;
  }
  return false;
}

void register_fonts(std::initializer_list<BundledFace> faces) {
  // The installed fonts go into the database first: taken in later, they would replace the
  // bundled faces of the same family and style.
  QFontDatabase::families();
  for (const BundledFace& face : faces) {
    if (!face.replaces_installed && installed(face)) continue;
    // Read where the program file holds them (stored uncompressed), not copied to the heap.
    const QResource font(QString::fromLatin1(face.path));
    const QByteArray data = font.compressionAlgorithm() == QResource::NoCompression
                                ? QByteArray::fromRawData(reinterpret_cast<const char*>(font.data()),
                                                          static_cast<qsizetype>(font.size()))
                                : font.uncompressedData();
    QFontDatabase::addApplicationFontFromData(data);
  }
}

// The Basic style is light whatever the desktop's colour scheme; it is chosen before the
// first QML that imports the controls is loaded.
void use_light_style() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

QUrl root_window_url() { return QUrl(QStringLiteral("qrc:/qt/qml/Talvex/AppWindow.qml")); }

QUrl controls_style_url() { return QUrl(QStringLiteral("qrc:/qt/qml/Talvex/ControlsStyle.qml")); }

// The names of the loads start_loading_screen keeps, before the file's address.
constexpr const char* kScreenLoad = "talvex_screen_load ";

void register_first_frame_fonts() {
  register_fonts({{":/talvex/fonts/Inter-Regular.otf", "Inter", QFont::Normal, true},
                  {":/talvex/fonts/Inter-SemiBold.otf", "Inter", QFont::DemiBold, true},
                  {":/talvex/fonts/Inter-Bold.otf", "Inter", QFont::Bold, true},
                  {":/talvex/fonts/NotoColorEmoji.ttf", "Noto Color Emoji", QFont::Normal, true}});
}

// At most 256 px, a window icon's usual largest size and over twice the largest the screens
// draw (96 px): a quarter of the full picture's memory while the first screens hold it.
QImage decode_logo() {
  QImageReader reader(QStringLiteral(":/qt/qml/Talvex/assets/logo.png"), "png");
  // PNG is built in; asking the format plugins first would load every one of them (and
  // libjpeg) before the first frame, while the QML loading thread loads its own plugins.
  reader.setAutoDetectImageFormat(false);
  reader.setScaledSize(reader.size().boundedTo(QSize(256, 256)));
  return reader.read();
}

QImage scaled_logo(const QImage& logo, const QSize& size) {
  return logo.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The sizes the first screens ask for: the welcome screen's logo and the title strip's.
constexpr QSize kFirstFrameLogoSizes[] = {QSize(96, 96), QSize(32, 32)};

struct LogoPictures {
  QImage full;
  // One per entry of kFirstFrameLogoSizes, in its order.
  std::vector<QImage> first_frame;
};

LogoPictures decode_logo_pictures() {
  LogoPictures pictures{decode_logo(), {}};
  for (const QSize& size : kFirstFrameLogoSizes) pictures.first_frame.push_back(scaled_logo(pictures.full, size));
  return pictures;
}

// The work started by start_preparing_first_frame_gui: the faces registered, then the logo.
std::shared_future<LogoPictures>& first_frame_assets() {
  static std::shared_future<LogoPictures> assets;
  return assets;
}

// The decoded logo while the first screens still ask for it, and its first screens' sizes.
LogoPictures& held_logo() {
  static LogoPictures logo;
  return logo;
}

// Takes over what the start-up's thread prepared, once.
void take_prepared_logo() {
  auto& assets = first_frame_assets();
  if (!assets.valid()) return;
  held_logo() = assets.get();
  assets = {};
}

// Defaults for what the environment leaves unset. Set before other threads start where the
// program can: a variable set while another thread reads the environment (fontconfig does, on
// the start-up thread) can pull the table from under it.
void set_rendering_defaults() {
  // Frames no more often than a 60 Hz display shows them: without a vertical sync (software
  // rendering, offscreen) Qt draws every 5 ms, and a stream of list changes would spend the UI
  // thread on frames nobody sees. Read once, at the first frame.
  if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "16");
  // Qt sizes the atlas of small pictures to the window: 1024 x 1024 pixels (4 MB) for a usual
  // window, more on a large screen, taken at the first frame once the welcome screen's logo goes
  // in. The screens draw few pictures. Read when the render thread makes the atlas.
  if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH")) qputenv("QSG_ATLAS_WIDTH", "512");
  if (!qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) qputenv("QSG_ATLAS_HEIGHT", "512");
}

}  // namespace

void start_preparing_first_frame_gui() {
  set_rendering_defaults();
  auto& assets = first_frame_assets();
  if (assets.valid()) return;
  // The font database takes its own lock, so fontconfig's set-up, the parsing of the faces and
  // the logo's decoding and scaling can run beside the QML loading.
  assets = std::async(std::launch::async, [] {
             register_first_frame_fonts();
             return decode_logo_pictures();
           }).share();
}

QImage logo_image() {
  take_prepared_logo();
  LogoPictures& logo = held_logo();
  // The decoded picture stays with the window icon only; a later ask decodes it anew.
  if (logo.full.isNull()) logo.full = decode_logo();
  return logo.full;
}

QImage logo_image(const QSize& size) {
  take_prepared_logo();
  const LogoPictures& logo = held_logo();
  for (std::size_t i = 0; i < logo.first_frame.size(); ++i) {
    if (kFirstFrameLogoSizes[i] == size) return logo.first_frame[i];
  }
  return scaled_logo(logo_image(), size);
}

void prepare_first_frame_gui() {
  set_rendering_defaults();
  install_redo_key();
  use_light_style();
  // The faces the first screens and the title strip draw with.
  if (auto& assets = first_frame_assets(); assets.valid()) {
    assets.wait();
  } else {
    register_first_frame_fonts();
  }
  // Emoji from the colour font before the system's fallbacks: some of those (DejaVu Sans) have
  // black outlines of many emoji, and the first font that has a glyph draws it.
  QFont font;
  font.setFamilies({QStringLiteral("Inter"), colour_emoji_family()});
  font.setPixelSize(13);
  QGuiApplication::setFont(font);
}

void complete_gui() {
  register_fonts({{":/talvex/fonts/Inter-Medium.otf", "Inter", QFont::Medium, true},
                  {":/talvex/fonts/JetBrainsMono-Regular.ttf", "JetBrains Mono", QFont::Normal},
                  {":/talvex/fonts/JetBrainsMono-Medium.ttf", "JetBrains Mono", QFont::Medium}});
  QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(logo_image())));
  // The views keep their own scaled copies; the small first-screen ones stay for a later ask.
  held_logo().full = QImage();
}

void prepare_gui() {
  prepare_first_frame_gui();
  complete_gui();
}

void after_first_frame(QQuickWindow& window, std::function<void()> work) {
  // The render thread reports the swap; the work runs on the window's thread, once.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [connection, work = std::move(work)] {
        if (!*connection) return;
        QObject::disconnect(*connection);
        work();
      },
      Qt::QueuedConnection);
}

void start_loading_root_window(QQmlEngine& engine, AppState& state) {
  use_light_style();
  state.attach(engine);
  // The engine's loading thread reads the window's compiled QML and its imports meanwhile; the
  // synchronous load in create_root_window then waits for that work instead of doing it.
  new QQmlComponent(&engine, root_window_url(), QQmlComponent::Asynchronous, &engine);
}

void start_loading_screen(QObject* window, AppScreen::Value screen) {
  if (window == nullptr) return;
  // From the next turn of the event loop, so that a screen shown in this turn, which its slot
  // creates in the next one, does not wait behind this load.
  QMetaObject::invokeMethod(
      window,
      [window, screen] {
        auto* slot = window->findChild<QObject*>(QStringLiteral("screen_slot_%1").arg(static_cast<int>(screen)));
        QQmlContext* context = slot ? qmlContext(slot) : nullptr;
        if (context == nullptr) return;
        // The slot names its file relative to the window's.
        const QUrl url = context->resolvedUrl(slot->property("source").toUrl());
        QQmlEngine* engine = context->engine();
        const QString name = QLatin1String(kScreenLoad) + url.toString();
        if (engine->findChild<QQmlComponent*>(name, Qt::FindDirectChildrenOnly)) return;
        // Kept as long as the engine: the loaded types stay cached for the slot.
        auto* component = new QQmlComponent(engine, url, QQmlComponent::Asynchronous, engine);
        component->setObjectName(name);
      },
      Qt::QueuedConnection);
}

Result<QQuickWindow*> create_root_window(QQmlEngine& engine, AppState& state) {
  state.attach(engine);
  QQmlComponent component(&engine, root_window_url());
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
  // Asynchronous loaders and views create their items in slices between the window's frames.
  engine.setIncubationController(new SlicedIncubation(&engine));
  install_accessibility_rules(window);
  // The first screens draw their controls without the style; the style's types load after
  // the first frame on the engine's loading thread, kept with the engine for the later screens.
  after_first_frame(*window, [&engine] {
    new QQmlComponent(&engine, controls_style_url(), QQmlComponent::Asynchronous, &engine);
  });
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

/*
 * Builds the tray icon and turns its signals into two actions, showing the window or quitting.
 * Menu items report an id and icon clicks are first translated into a TrayIconEvent, so both
 * handlers work on plain values and can be called without a real tray.
 */
#include "talvex/desktop/tray.hpp"

#include <QAction>
#include <QIcon>
#include <QPixmap>

#include "talvex/app/tray_glue.hpp"
#include "talvex/desktop/brand_icon.hpp"
#include "talvex/log.hpp"

namespace talvex::desktop {
namespace {

// The handler keeps the view, not a copy of its text, so id must refer to characters that outlive
// the action, as the two constants do.
QAction* add_item(QMenu& menu, const char* text, std::string_view id) {
  QAction* action = menu.addAction(QString::fromUtf8(text));
  action->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  QObject::connect(action, &QAction::triggered, [id] { on_tray_menu_event(id); });
  return action;
}

}  // namespace

Tray::Tray() : icon_() {
  add_item(menu_, "Open Talvex", kTrayOpenId);
  add_item(menu_, "Quit", kTrayQuitId);
  // The icon does not take ownership of the menu. As icon_ is declared after menu_, it is
  // destroyed first and does not outlive its menu.
  icon_.setContextMenu(&menu_);
  icon_.setToolTip(QStringLiteral("Talvex"));
  QObject::connect(&icon_, &QSystemTrayIcon::activated,
                   [](QSystemTrayIcon::ActivationReason reason) { on_tray_icon_event(tray_icon_event_for(reason)); });
}

Result<std::unique_ptr<Tray>> build_tray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return fail("build tray icon: no system tray available");
  const QImage image = brand_icon(32);
  if (image.isNull()) return fail("brand icon: image could not be made");
  auto tray = std::make_unique<Tray>();
  tray->icon().setIcon(QIcon(QPixmap::fromImage(image)));
  tray->icon().show();
  return tray;
}

void on_tray_menu_event(std::string_view id) {
  if (id == kTrayOpenId) {
    app::tray_show_window();
  } else if (id == kTrayQuitId) {
    app::tray_quit();
  } else {
    log::get("talvex_desktop")->warn("tray: unknown menu id {}", id);
  }
}

void on_tray_icon_event(const TrayIconEvent& event) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  // A click counts on release only, so a toolkit that reports press and release would show the
  // window once.
  const bool left_release = event.kind == K::Click && event.button == B::Left && event.state == S::Up;
  const bool left_double = event.kind == K::DoubleClick && event.button == B::Left;
  if (left_release || left_double) app::tray_show_window();
}

TrayIconEvent tray_icon_event_for(QSystemTrayIcon::ActivationReason reason) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  switch (reason) {
    case QSystemTrayIcon::Trigger: return {K::Click, B::Left, S::Up};
    case QSystemTrayIcon::DoubleClick: return {K::DoubleClick, B::Left, S::Up};
    case QSystemTrayIcon::MiddleClick: return {K::Click, B::Middle, S::Up};
    // Reported as a right press, which on_tray_icon_event ignores; the toolkit opens the context
    // menu itself.
    case QSystemTrayIcon::Context: return {K::Click, B::Right, S::Down};
    case QSystemTrayIcon::Unknown: break;
  }
  // An unknown reason becomes a move, which triggers nothing.
  return {K::Move, B::Left, S::Up};
}

}  // namespace talvex::desktop

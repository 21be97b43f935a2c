#pragma once
// The tray icon with its two-item menu. It brings the main window back after it was closed
// to the tray and offers Quit; it reaches the window only through the tray window slot.
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>
#include <string_view>

#include "talvex/error.hpp"

namespace talvex::desktop {

inline constexpr std::string_view kTrayOpenId = "talvex.tray.open";
inline constexpr std::string_view kTrayQuitId = "talvex.tray.quit";

// Owns the icon and its menu; dropping it removes the icon.
class Tray {
 public:
  Tray();
  QSystemTrayIcon& icon() { return icon_; }
  QMenu& menu() { return menu_; }

 private:
  QMenu menu_;
  QSystemTrayIcon icon_;
};

// Needs a QApplication. An error when the desktop offers no tray.
Result<std::unique_ptr<Tray>> build_tray();

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind;
  enum class Button { Left, Right, Middle } button = Button::Left;
  enum class State { Up, Down } state = State::Up;
};

void on_tray_menu_event(std::string_view id);
void on_tray_icon_event(const TrayIconEvent& event);

// What the toolkit reports for a click on the icon, in the terms above.
TrayIconEvent tray_icon_event_for(QSystemTrayIcon::ActivationReason reason);

}  // namespace talvex::desktop

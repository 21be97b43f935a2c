#pragma once
// Ctrl shortcuts by physical key: the toolkit matches Ctrl+C and friends by the character a
// key produces, so under a non-Latin layout they would not work. An application event
// filter turns Ctrl plus a letter key that produced a non-Latin character into Ctrl plus the
// Latin letter of the same physical key (US positions).
#include <QObject>

#include <optional>

class QKeyEvent;

namespace talvex::desktop {

// The Latin letter ('a' to 'z') at a physical key, from the XKB keycode (evdev code + 8)
// that Qt reports as the native scan code on X11 and Wayland.
std::optional<char> latin_letter_at(quint32 native_scan_code);

class LayoutFix : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* receiver, QEvent* event) override;
};

// Installs the filter on the running application; logs the outcome, never fails the start.
void install_layout_hook();

}  // namespace talvex::desktop

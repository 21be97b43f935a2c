#include "talvex/app/events/disk_notice.hpp"

#include "talvex/app/events/toast.hpp"

namespace talvex::app {

QString room_low_text() { return QStringLiteral("Friends' messages wait: the disk is almost full"); }

void show_room_low(const WindowRef& window, ui::AppState& state) {
  state.set_room_low(true);
  state.set_toast_text(room_low_text());
  if (!window_has_focus(window)) {
    spawn_toast_thread(ToastRequest{"Talvex", room_low_text().toStdString(), false, ToastKind::notice});
  }
}

void show_room_back(ui::AppState& state) { state.set_room_low(false); }

QString writes_failing_text() { return QStringLiteral("Friends' messages wait: saving to the disk failed"); }

void show_writes_failing(const WindowRef& window, ui::AppState& state) {
  state.set_writes_failing(true);
  // Below the floor a write may fail for want of room, which the floor's word already tells.
  if (state.room_low()) return;
  // A word of the same batch, such as "Not sent" for a text put back in the composer, stays.
  if (state.toast_text().isEmpty()) state.set_toast_text(writes_failing_text());
  if (!window_has_focus(window)) {
    spawn_toast_thread(ToastRequest{"Talvex", writes_failing_text().toStdString(), false, ToastKind::notice});
  }
}

void show_writes_back(ui::AppState& state) { state.set_writes_failing(false); }

}  // namespace talvex::app

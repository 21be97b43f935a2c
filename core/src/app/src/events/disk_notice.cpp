#include "talvex/app/events/disk_notice.hpp"

#include "talvex/app/events/toast.hpp"
#include "talvex/app/events/waiting_jobs.hpp"
#include "talvex/overload.hpp"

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

void show_writes_back(ui::AppState& state) {
  state.set_writes_failing(false);
  state.set_changes_dropped(false);
}

QString not_kept_text(const StoreJob& change, const QString& name) {
  const QString what = std::visit(Overload{
                                      [](const store_job::Rename&) { return QStringLiteral("renaming %1"); },
                                      [](const store_job::Accept&) { return QStringLiteral("accepting %1"); },
                                      [](const store_job::Reject&) { return QStringLiteral("rejecting %1"); },
                                      [](const store_job::Remove&) { return QStringLiteral("removing %1"); },
                                      [](const store_job::Draft&) { return QStringLiteral("the draft to %1"); },
                                      [](const store_job::Add&) { return QStringLiteral("adding %1"); },
                                      [](const store_job::Delete&) {
                                        return QStringLiteral("deleting a message in the chat with %1");
                                      },
                                      [](const store_job::MarkRead&) { return QStringLiteral("the chat with %1 read"); },
                                      [](const auto&) { return QStringLiteral("a change in the chat with %1"); },
                                  },
                                  change);
  // One the window showed as made is dropped, and shown undone: the user may make it again.
  if (wait_rule(change).shown_before_written) {
    return QStringLiteral("Not saved: ") + what.arg(name) +
           QStringLiteral("; saving to the disk fails and no room is left to keep it meanwhile");
  }
  return QStringLiteral("Not saved: ") + what.arg(name) +
         QStringLiteral("; lost if Talvex closes before the disk takes it");
}

void show_not_kept(ui::AppState& state, const StoreJob& change, const QString& name) {
  state.set_toast_text(not_kept_text(change, name));
  // Until writes work again the panel may no longer say that every change is kept.
  if (wait_rule(change).shown_before_written) state.set_changes_dropped(true);
}

}  // namespace talvex::app

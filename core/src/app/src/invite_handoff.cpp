/*
 * Carries an invite link to the add-friend dialog, or parks it while the UI cannot take it. With a
 * registered window the work is posted to the UI loop; without one the text goes straight to the
 * pending slot, from which take_pending_invite later delivers it.
 */
#include "talvex/app/invite_handoff.hpp"

#include <QString>
#include <QVariant>

#include "talvex/app/invite_link.hpp"
#include "talvex/app/tray_glue.hpp"

namespace talvex::app {

bool handle_invite_link(std::string_view link) {
  const auto target = parse_invite_link(link);
  if (!target) return false;
  std::string text = canonical_invite_text(*target);
  if (auto ref = registered_window()) {
    // A text whose post fails has no event loop to go to and is dropped.
    post_to_ui_loop([ref = std::move(*ref), text]() mutable {
      // Checked again because the window can go away between the post and this run.
      if (ref.upgrade() != nullptr) {
        apply_invite_to_ui(ref, text);
      } else {
        store_pending_invite(std::move(text));
      }
    });
  } else {
    store_pending_invite(std::move(text));
  }
  // True means the link was understood, not that it is already on screen.
  return true;
}

void apply_invite_to_ui(const WindowRef& window, const std::string& canonical) {
  QObject* state = window.upgrade();
  if (state == nullptr) {
    store_pending_invite(canonical);
    return;
  }
  // Without an own endpoint id the invite goes back to the slot, so a later take_pending_invite
  // can try again.
  if (state->property("own_endpoint_id").toString().isEmpty()) {
    store_pending_invite(canonical);
    return;
  }
  if (!window.window.isNull()) window.window->show();
  state->setProperty("add_friend_input", QString::fromStdString(canonical));
  state->setProperty("add_friend_status",
                     QString::fromUtf8(kInviteHint.data(), static_cast<qsizetype>(kInviteHint.size())));
  state->setProperty("add_friend_open", true);
}

void take_pending_invite(const WindowRef& window) {
  if (auto text = take_pending_invite_text()) apply_invite_to_ui(window, *text);
}

}  // namespace talvex::app

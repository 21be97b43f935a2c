/*
 * Shows the outcome of adding a friend. A conflict opens its own warning and still closes the add
 * dialog, success clears the status and closes that dialog, and a failure returns early so the
 * dialog stays open with its input.
 */
#include "talvex/app/events/added_friend.hpp"

#include "talvex/app/qt_text.hpp"

namespace talvex::app {

void show_added_friend(ui::AppState& state, const stored::Added& added) {
  if (added.conflict) {
    // A conflict has to come with a username, as it is dereferenced here without a check.
    const std::string& username = *added.username;
    state.set_username_conflict_name(qs(
        "@" + username +
        " now resolves to a different identity than the contact you already have. The existing contact was left "
        "unchanged. If they genuinely switched devices, remove the old contact first, then add @" +
        username + " again."));
    state.set_username_conflict_open(true);
  } else if (added.failure) {
    // Added by id, a failure is only logged; the dialog stays open either way.
    if (added.username) state.set_add_friend_status(qs(*added.failure));
    return;
  }
  state.set_add_friend_status({});
  state.set_add_friend_open(false);
}

}  // namespace talvex::app

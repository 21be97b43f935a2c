#pragma once
// What comes back from the username registry, applied on the UI thread.
#include <optional>
#include <string>

#include "talvex/app/events/username_tasks.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// A nickname that is empty or exactly "me" after trimming counts as not chosen.
bool nickname_unset(const std::optional<std::string>& nickname);

// The own username's registration: stored and shown, or its error in the dialog.
void username_registered_on_ui(ui::AppState& app, const RegisterOutcome& outcome, const std::string& username,
                               SharedState shared);

// A friend looked up by username: added with the username pinned, a conflict with the contact
// that already holds it, or the failure in the add-friend dialog. An outcome that arrives after
// its dialog was closed changes nothing.
void username_resolved_on_ui(ui::AppState& app, const LookupOutcome& outcome, const std::string& username,
                             SharedState shared);

}  // namespace talvex::app

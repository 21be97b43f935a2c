#include "talvex/app/events/update_tasks.hpp"

#include "talvex/app/events/settings_view.hpp"
#include "talvex/app/qt_text.hpp"

// The UI side of the update tasks, apart from the tasks themselves: the tasks pull in the
// update client and with it a release-key table, which only the program chooses.
namespace talvex::app {

std::vector<update_client::SeederCandidate> collect_peer_versions(
    const std::map<EndpointId, std::string>& peer_versions) {
  std::vector<update_client::SeederCandidate> out;
  out.reserve(peer_versions.size());
  for (const auto& [id, version] : peer_versions) out.push_back({id, version});
  return out;
}

void update_idle_on_ui(ui::AppState& state) {
  state.set_update_state(ui::UpdateState::Idle);
  state.set_update_progress(0.0f);
}

void update_blocked_on_ui(ui::AppState& state, const std::string& text) {
  state.set_update_status(qs(text));
  state.set_update_state(ui::UpdateState::Blocked);
}

void staged_update_offered_on_ui(ui::AppState& state, const std::string& version) {
  state.set_update_ready(true);
  state.set_update_version(qs(version));
  state.set_update_state(ui::UpdateState::Ready);
  state.set_update_progress(1.0f);
}

void update_staged_on_ui(ui::AppState& state, const std::string& version) {
  staged_update_offered_on_ui(state, version);
  state.set_update_snoozed(false);
}

void update_progress_on_ui(ui::AppState& state, double fraction) {
  state.set_update_state(ui::UpdateState::Downloading);
  state.set_update_progress(static_cast<float>(fraction));
}

void manual_check_done_on_ui(ui::AppState& state, const Result<update_client::CheckOutcome>& outcome,
                             SharedState& shared) {
  state.set_update_checking(false);
  // A failure is the panel's alarm and a staged release its banner; only "nothing newer"
  // stays in the dialog, beside the time of the check.
  state.set_update_notice(outcome && !*outcome ? QStringLiteral("No newer release found.") : QString());
  if (!outcome) {
    state.set_update_state(ui::UpdateState::Blocked);
    state.set_update_status(qs(outcome.error().message()));
  } else if (!*outcome) {
    update_idle_on_ui(state);
  } else {
    staged_update_offered_on_ui(state, **outcome);
  }
  update_settings_view(state, shared.db);
}

}  // namespace talvex::app

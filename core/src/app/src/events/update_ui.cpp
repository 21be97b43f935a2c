#include "talvex/app/events/update_tasks.hpp"

#include "talvex/app/events/settings_view.hpp"
#include "talvex/app/qt_text.hpp"

// The UI side of the update tasks, apart from the tasks themselves: the tasks pull in the
// update client and with it a release-key table, which only the program chooses.
namespace talvex::app {
namespace {

const QString kNothingNewer = QStringLiteral("No newer release found.");
const QString kUnreachable = QStringLiteral("Could not reach the release peer.");

// Once a check reaches a peer again, the line about the last one that could not goes.
void forget_unreachable(ui::AppState& state) {
  if (state.update_notice() == kUnreachable) state.set_update_notice({});
}

}  // namespace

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
  forget_unreachable(state);
}

void update_unreachable_on_ui(ui::AppState& state) {
  state.set_update_notice(kUnreachable);
  // A download cut off is no longer under way: its bar goes, and the next check takes it up.
  if (state.update_state() == ui::UpdateState::Downloading) {
    state.set_update_state(ui::UpdateState::Idle);
    state.set_update_progress(0.0f);
  }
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
  forget_unreachable(state);
}

void update_progress_on_ui(ui::AppState& state, double fraction) {
  state.set_update_state(ui::UpdateState::Downloading);
  state.set_update_progress(static_cast<float>(fraction));
}

void manual_check_done_on_ui(ui::AppState& state, const Result<update_client::CheckOutcome>& outcome,
                             SharedState& shared) {
  state.set_update_checking(false);
  // A failed verification is the panel's alarm and a staged release its banner. The dialog says,
  // beside the time of the last check, that nothing newer exists or that the release peer could
  // not be reached or kept: then nothing that arrived failed to verify, and nothing is raised.
  const bool unreachable = !outcome && update_client::peer_unreachable(outcome.error());
  if (unreachable) {
    update_unreachable_on_ui(state);
  } else if (!outcome) {
    state.set_update_notice({});
    state.set_update_state(ui::UpdateState::Blocked);
    state.set_update_status(qs(outcome.error().message()));
  } else if (!*outcome) {
    update_idle_on_ui(state);
    state.set_update_notice(kNothingNewer);
  } else {
    state.set_update_notice({});
    staged_update_offered_on_ui(state, **outcome);
  }
  update_settings_view(state, shared.db);
}

}  // namespace talvex::app

#pragma once
// The update checks on the runtime: the periodic loop over friends' seeders and the release
// peer, the manual check against the release peer with download progress, and what each
// posts back to the UI thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/error.hpp"
#include "talvex/ui/app_state.hpp"
#include "talvex/update_client/client.hpp"
#include "talvex/update_client/gossip.hpp"

namespace talvex::app {

struct UpdateLoopTiming {
  std::chrono::milliseconds first_delay{8000};
  std::chrono::milliseconds pause{1800000};
};

// One candidate per entry of the locked `peer_versions` map, in map order.
std::vector<update_client::SeederCandidate> collect_peer_versions(
    const std::map<EndpointId, std::string>& peer_versions);

// Runs until the runtime goes. Every cycle's outcome is logged and posted to the window.
asio::awaitable<void> update_check_loop(WindowRef window,
                                        std::shared_ptr<const update_client::UpdateClientConfig> config,
                                        Shared<std::map<EndpointId, std::string>> peer_versions,
                                        std::shared_ptr<update_client::GossipBlacklist> blacklist,
                                        std::optional<EndpointId> release_peer, UpdateLoopTiming timing = {});

// Asks the release peer only, showing the download's progress; then posts the outcome and
// refreshes the updates dialog. The outcome is always the last state shown.
asio::awaitable<void> manual_update_check(WindowRef window, SharedState shared,
                                          std::shared_ptr<const update_client::UpdateClientConfig> config,
                                          EndpointId release_peer);

// At start: an update that an earlier run staged and that still verifies is offered again,
// without a download; one that no longer verifies is removed (both logged).
asio::awaitable<void> offer_staged_update(WindowRef window,
                                         std::shared_ptr<const update_client::UpdateClientConfig> config);

// The closures posted to the UI thread (each does nothing once the window is gone).
void update_idle_on_ui(ui::AppState& state);
void update_blocked_on_ui(ui::AppState& state, const std::string& text);
// The release peer could not be reached or kept: a plain line in the updates dialog, no alarm;
// a download under way is no longer shown.
void update_unreachable_on_ui(ui::AppState& state);
void update_staged_on_ui(ui::AppState& state, const std::string& version);
// The same for a release staged by an earlier run; a "Later" that still holds is kept.
void staged_update_offered_on_ui(ui::AppState& state, const std::string& version);
void update_progress_on_ui(ui::AppState& state, double fraction);
void manual_check_done_on_ui(ui::AppState& state, const Result<update_client::CheckOutcome>& outcome,
                             SharedState& shared);

}  // namespace talvex::app

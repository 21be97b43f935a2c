#pragma once
// The hand-over of a staged update to the swap helper.
#include "talvex/app/actions/options.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// Starts the swap helper for the staged update, removes the boot sentinel and ends the
// process; on failure shows "apply failed: " and the reason in `update_status` and keeps running.
void launch_updater(ui::AppState& app, const ActionOptions& options);

}  // namespace talvex::app

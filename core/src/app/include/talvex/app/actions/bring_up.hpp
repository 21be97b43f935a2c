#pragma once
// The bring-up after unlock: fills the own profile and the lists from the store, shows the
// main screen, and starts the account's network side: the update seeder (with a staged
// manifest), the endpoint task, the net-event pump and the directory task.
#include <QWindow>

#include "talvex/app/actions/options.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// UI thread only. Replaces `net_tx`, `identity_key`, `contact_order` and `addr_publish_tx`; every task it starts
// runs detached on `runtime` until signing out closes its queues.
void bring_up(ui::AppState& app, QWindow* window, storage::IdentityKey identity, SharedState shared,
              Runtime& runtime, const ActionOptions& options = {});

}  // namespace talvex::app

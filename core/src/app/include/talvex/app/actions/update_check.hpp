#pragma once
// The update client as the program runs it: its settings, and the manual check behind
// `check_for_updates` for the handlers (ActionOptions::start_update_check). It runs the update
// client, so whoever uses it links the release key table it trusts.
#include <functional>
#include <memory>

#include "talvex/app/actions/options.hpp"
#include "talvex/update_client/client.hpp"

namespace talvex::app {

// The program's transport settings, executable, version and store.
std::shared_ptr<const update_client::UpdateClientConfig> program_update_config(Runtime& runtime,
                                                                               Shared<storage::Connection> db);

std::function<void(Runtime&, WindowRef, SharedState, p2p::EndpointId)> manual_update_check_starter(
    std::shared_ptr<const update_client::UpdateClientConfig> config);

}  // namespace talvex::app

#pragma once
// The manual update check behind `check_for_updates`, for the program to hand to the
// handlers (ActionOptions::start_update_check). It runs the update client, so whoever uses
// it links the release key table it trusts.
#include <functional>
#include <memory>

#include "talvex/app/actions/options.hpp"
#include "talvex/update_client/client.hpp"

namespace talvex::app {

// `config`: the update client's settings; none: the program's own, made from `shared`.
std::function<void(Runtime&, WindowRef, SharedState, p2p::EndpointId)> manual_update_check_starter(
    std::shared_ptr<const update_client::UpdateClientConfig> config = nullptr);

}  // namespace talvex::app

#pragma once
// One exchange each with the username registry, on the runtime: looking up a username for
// the add-friend dialog and registering the own one. The outcome goes back to the UI thread
// to the completion the handler gave; nothing is logged here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "talvex/app/window_ref.hpp"
#include "talvex/discovery/reach.hpp"
#include "talvex/error.hpp"
#include "talvex/net/identity_seed.hpp"
#include "talvex/name_client/name_client.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// Found (owner and verified claim), not found (none), or failed.
using LookupOutcome = Result<std::optional<name_client::ResolvedName>>;
// The registry's seq for the accepted claim, or failed.
using RegisterOutcome = Result<std::uint64_t>;

struct RegistryTarget {
  discovery::Reach reach;
  std::optional<p2p::Endpoint> main_endpoint;  // absent while the network is down
  p2p::EndpointId registry{};
};

// `entered` is handed back unchanged with the outcome.
asio::awaitable<void> username_lookup_task(
    WindowRef window, std::string entered, RegistryTarget target,
    std::function<void(ui::AppState&, const std::string& entered, const LookupOutcome&)> done);

asio::awaitable<void> username_register_task(
    WindowRef window, std::string entered, RegistryTarget target, net::IdentitySeed identity, std::uint64_t seq,
    std::function<void(ui::AppState&, const std::string& entered, const RegisterOutcome&)> done);

}  // namespace talvex::app

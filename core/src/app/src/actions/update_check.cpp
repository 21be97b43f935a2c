/*
 * Gathers what the update client needs into one shared configuration and wraps it in a callable
 * that spawns a manual update check on the runtime. The configuration is const once handed out, so
 * repeated checks read the same one.
 */
#include "talvex/app/actions/update_check.hpp"

#include "talvex/app/events/update_tasks.hpp"
#include "talvex/app/exe_path.hpp"
#include "talvex/app/version.hpp"
#include "talvex/net/transport.hpp"

namespace talvex::app {

std::shared_ptr<const update_client::UpdateClientConfig> program_update_config(Runtime& runtime,
                                                                               Shared<storage::Connection> db) {
  auto config = std::make_shared<update_client::UpdateClientConfig>();
  config->executor = runtime.executor();
  config->endpoint_options = net::endpoint_options();
  config->exe = current_exe();
  config->own_version = std::string(kAppVersion);
  // The callback keeps its own handle to the connection and lends the connection out only for the
  // length of one call.
  config->db = [db = std::move(db)](const std::function<void(storage::Connection&)>& fn) { db->with(fn); };
  return config;
}

std::function<void(Runtime&, WindowRef, SharedState, p2p::EndpointId)> manual_update_check_starter(
    std::shared_ptr<const update_client::UpdateClientConfig> config) {
  return [config = std::move(config)](Runtime& runtime, WindowRef window, SharedState shared, p2p::EndpointId peer) {
    // config is passed on as a copy because the starter may run again.
    runtime.spawn(manual_update_check(std::move(window), std::move(shared), config, peer));
  };
}

}  // namespace talvex::app

#include "talvex/app/actions/update_check.hpp"

#include "talvex/app/events/update_tasks.hpp"
#include "talvex/app/exe_path.hpp"
#include "talvex/app/version.hpp"
#include "talvex/net/transport.hpp"

namespace talvex::app {

std::function<void(Runtime&, WindowRef, SharedState, p2p::EndpointId)> manual_update_check_starter(
    std::shared_ptr<const update_client::UpdateClientConfig> config) {
  return [config](Runtime& runtime, WindowRef window, SharedState shared, p2p::EndpointId peer) {
    auto used = config;
    if (!used) {
      auto made = std::make_shared<update_client::UpdateClientConfig>();
      made->executor = runtime.executor();
      made->endpoint_options = net::endpoint_options();
      made->exe = current_exe();
      made->own_version = std::string(kAppVersion);
      made->db = [db = shared.db](const std::function<void(storage::Connection&)>& fn) { db->with(fn); };
      used = std::move(made);
    }
    runtime.spawn(manual_update_check(std::move(window), std::move(shared), std::move(used), peer));
  };
}

}  // namespace talvex::app

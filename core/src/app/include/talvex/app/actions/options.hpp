#pragma once
// What the user-action handlers take from their surroundings besides the shared state: the
// cost of the passphrase key derivation, the clipboard's retry rhythm, and what the bring-up
// needs to start the network side. The program uses the defaults; tests pass lighter ones.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "talvex/discovery/reach.hpp"
#include "talvex/discovery/sync_loop.hpp"
#include "talvex/net/endpoint_task.hpp"
#include "talvex/app/exe_path.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/storage/kdf.hpp"
#include "talvex/p2p/endpoint_id.hpp"

namespace talvex::app {

struct ActionOptions {
  storage::KdfParams kdf{};
  int clipboard_attempts = 5;
  std::chrono::milliseconds clipboard_retry{40};
  // The running executable; by default the path read once at start-up.
  std::function<std::optional<std::filesystem::path>()> exe_path;
  std::optional<std::filesystem::path> running_exe() const { return exe_path ? exe_path() : current_exe(); }
  // Settings of the endpoint task; empty: the program's transport settings.
  std::optional<net::EndpointTaskSettings> endpoint_settings;
  // The directory loop's timers.
  discovery::SyncLoopSettings directory_loop{};
  // Direct addresses of the directory and registry peers besides the relay; the program has none.
  std::vector<asio::ip::udp::endpoint> service_direct_addrs;
  // Starts a manual update check against the release peer; the program gives the one of
  // talvex/app/actions/update_check.hpp, which needs the release key table it links. None:
  // checks are off, as without a release peer.
  std::function<void(Runtime&, WindowRef, SharedState, p2p::EndpointId)> start_update_check;
  // Whether a tray icon can bring a hidden window back; without one, closing quits.
  bool tray_available = true;
  // Called instead of ending the process once the swap helper has taken over an update.
  std::function<void()> exit_for_update;
};

}  // namespace talvex::app

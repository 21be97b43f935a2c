#pragma once
// The controller as the program puts it together, without a window: the store in a data
// directory, the shared state, a runtime and every handler, its endpoint on loopback. Ending it
// is the program's quit: the network stops, the runtime's tasks end, then the store writer,
// with what it still holds. For tests and the probe process they kill (no test framework here).
#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "talvex/app/actions/install.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/run/stop_network.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app::testing {

inline constexpr storage::KdfParams kProgramKdf{1, 8};

// Runs the UI loop until `done` holds; false once `limit` has passed.
template <class F>
bool loop_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ProgramOnDisk {
 public:
  explicit ProgramOnDisk(const std::filesystem::path& dir) {
    ::setenv("TALVEX_RELAY", "http://127.0.0.1:9", 0);  // no network beyond loopback
    auto db = storage::open_db_at(dir / storage::kDbFileName);
    if (!db) throw std::runtime_error("open db: " + db.error().full());
    shared = SharedState::create(std::move(*db));
    ActionOptions options;
    options.kdf = kProgramKdf;
    options.exe_path = [] { return std::optional<std::filesystem::path>(); };
    net::EndpointTaskSettings endpoint;
    endpoint.endpoint.transport = net::transport_settings();
    endpoint.endpoint.bind_addrs = {{asio::ip::address_v4::loopback(), 0}};
    endpoint.initial_backoff = std::chrono::milliseconds(100);
    endpoint.redial_after_end = std::chrono::milliseconds(200);
    options.endpoint_settings = endpoint;
    install_action_handlers(app, nullptr, shared, runtime, options);
  }
  ~ProgramOnDisk() { stop_network(runtime, shared); }
  ProgramOnDisk(const ProgramOnDisk&) = delete;
  ProgramOnDisk& operator=(const ProgramOnDisk&) = delete;

  // Unlocked and online; false when that did not come.
  bool unlock(const QString& passphrase) {
    app.set_passphrase_input(passphrase);
    app.unlock_account();
    return loop_until([&] { return app.screen() == ui::AppScreen::Main && shared.endpoint_slot->get().has_value(); });
  }
  p2p::EndpointAddr address() {
    auto endpoint = shared.endpoint_slot->get();
    return endpoint ? endpoint->addr() : p2p::EndpointAddr{};
  }
  std::shared_ptr<StoreWriter> writer() { return ModelUpdates::of(app, shared).writer(); }

  ui::AppState app{nullptr};
  SharedState shared;
  // Last in, first out: the runtime's tasks end before the state they post to goes.
  Runtime runtime;
};

}  // namespace talvex::app::testing

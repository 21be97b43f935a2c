#pragma once
// A root state without QML, a real store in a temporary directory, the real shared state and
// the handlers installed on them; a test queue stands in for the endpoint task's commands.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../core_log.hpp"
#include "talvex/log.hpp"
#include "talvex/testing/temp_dir.hpp"
#include "talvex/app/actions/install.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/run/stop_network.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app::testing {

inline constexpr storage::KdfParams kLightKdf{1, 8};

inline storage::IdentityKey key_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(n);
  return storage::IdentityKey::from_seed(seed);
}
inline EndpointId peer_id(std::uint8_t n) { return key_of(n).public_key(); }

// A registry id with nothing behind it: every request to it fails to connect.
inline void name_an_unreachable_registry() {
  setenv("TALVEX_NAME_PEER", storage::endpoint_id_text(peer_id(9)).c_str(), 1);
}

// Runs queued events of the UI loop until `done` holds or the time is up.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs the UI loop until no key derivation of create, restore or unlock is in flight (the busy
// cursor it shows is gone), one pass at a time: what the outcome posts in turn, such as the
// endpoint's id after a bring-up, is left for later.
inline bool derivation_done(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (QGuiApplication::overrideCursor() != nullptr) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (QGuiApplication::overrideCursor() == nullptr) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Occupies every worker of the runtime and its slow-work thread until released, so that work
// posted meanwhile waits (each takes posted work first in, first out).
class HeldRuntime {
 public:
  explicit HeldRuntime(Runtime& runtime, int workers = 2) {
    for (int i = 0; i < workers; ++i) asio::post(runtime.executor(), [released = released_] { released.wait(); });
    // Key derivations run on the slow-work thread: held too, or one may end within the hold.
    asio::post(runtime.slow_executor(), [released = released_] { released.wait(); });
  }
  ~HeldRuntime() { release(); }
  HeldRuntime(const HeldRuntime&) = delete;
  HeldRuntime& operator=(const HeldRuntime&) = delete;
  void release() {
    if (held_) promise_.set_value();
    held_ = false;
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> released_ = promise_.get_future().share();
  bool held_ = true;
};

// Waits until every worker of the runtime has finished what was posted before this call,
// then runs what that work posted back to the UI loop.
inline void settle(Runtime& runtime, int workers = 2) {
  auto all_free = std::make_shared<std::latch>(workers);
  auto passed = std::make_shared<std::latch>(workers);
  for (int i = 0; i < workers; ++i) {
    asio::post(runtime.executor(), [all_free, passed] {
      all_free->arrive_and_wait();
      passed->count_down();
    });
  }
  passed->wait();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest() {
    // The lists are read on the store reader's thread, never here.
    storage::refuse_list_reads_here([](const char* what) { ADD_FAILURE() << what << " ran on the UI thread"; });
    auto db = storage::open_db_at(dir.path() / "talvex.sqlite");
    EXPECT_TRUE(db.has_value());
    shared = SharedState::create(std::move(*db));
    exe = dir.path() / "talvex-desktop";
    std::ofstream(exe) << "program bytes";
    ActionOptions options;
    options.kdf = kLightKdf;
    options.clipboard_attempts = 2;
    options.clipboard_retry = std::chrono::milliseconds(1);
    options.exe_path = [path = exe] { return std::optional<std::filesystem::path>(path); };
    net::EndpointTaskSettings endpoint;
    endpoint.endpoint.bind_addrs = {{asio::ip::address_v4::loopback(), 0}};
    options.endpoint_settings = endpoint;
    options.exit_for_update = [this] { ++exits; };
    options.start_update_check = [this](Runtime&, WindowRef, SharedState, p2p::EndpointId peer) {
      update_checks.push_back(peer);
    };
    install_action_handlers(app, nullptr, shared, runtime, options);
  }
  // What a bring-up started ends while the runtime still runs, as at the program's quit.
  ~ActionsTest() override {
    stop_network(runtime, shared);
    storage::refuse_list_reads_here(nullptr);
  }

  // A test queue in `net_tx` in place of the endpoint task's.
  void use_test_queue() {
    auto [tx, rx] = net::make_channel<net::NetCommand>();
    shared.net_tx->set(tx);
    commands = std::make_unique<net::Receiver<net::NetCommand>>(std::move(rx));
  }
  std::vector<net::NetCommand> sent() {
    std::vector<net::NetCommand> out;
    while (commands) {
      auto c = commands->try_recv();
      if (!c) break;
      out.push_back(std::move(*c));
    }
    return out;
  }

  // The frame after a handler: what it gathered for the lists is read and shown.
  void frame() { ModelUpdates::of(app, shared).settle(); }

  // An unlocked account whose endpoint has reported its id, without the network side.
  void unlocked_without_network() {
    auto created = shared.db->with([](storage::Connection& db) { return storage::create_identity(db, "pw", kLightKdf); });
    ASSERT_TRUE(created.has_value());
    own = created->identity_key.public_key();
    shared.at_rest_key->set(created->at_rest_key);
    shared.my_id->set(own);
    shared.identity_key->set(std::move(created->identity_key));
    app.set_screen(ui::AppScreen::Main);
    use_test_queue();
  }

  std::optional<std::string> setting(std::string_view key) {
    return shared.db->with([&](storage::Connection& db) {
      auto v = storage::get_setting(db, key);
      return v ? *v : std::nullopt;
    });
  }
  void put_setting(std::string_view key, std::string_view value) {
    shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::set_setting(db, key, value)); });
  }

  talvex::testing::TempDir dir;
  std::filesystem::path exe;
  ui::AppState app{nullptr};
  SharedState shared;
  Runtime runtime;
  std::unique_ptr<net::Receiver<net::NetCommand>> commands;
  EndpointId own{};
  int exits = 0;
  std::vector<p2p::EndpointId> update_checks;
};

}  // namespace talvex::app::testing

#pragma once
// Accounts with the real controller, store and endpoint, as the program makes them, and the
// suite that runs a relay and the directory peer for them as child processes.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <sodium.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "../actions/fixture.hpp"
#include "peer_process.hpp"
#include "relay_process.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app::testing {

using namespace std::chrono_literals;

// One device: its own store, shared state, runtime and handlers, as the program makes them.
struct Account {
  // `tune` shortens the endpoint's timers further where a test waits for them.
  explicit Account(const std::string& name, const std::function<void(net::EndpointTaskSettings&)>& tune = {})
      : dir(), app(nullptr) {
    auto db = storage::open_db_at(dir.path() / "talvex.sqlite");
    EXPECT_TRUE(db.has_value());
    shared = SharedState::create(std::move(*db));
    ActionOptions options;
    options.kdf = kLightKdf;
    options.exe_path = [] { return std::optional<std::filesystem::path>(); };
    net::EndpointTaskSettings endpoint = net::EndpointTaskSettings{};
    endpoint.endpoint = net::endpoint_options();
    endpoint.endpoint.bind_addrs = {{asio::ip::address_v4::loopback(), 0}};
    endpoint.initial_backoff = 200ms;
    endpoint.redial_after_end = 200ms;
    if (tune) tune(endpoint);
    options.endpoint_settings = endpoint;
    options.directory_loop.first_publish_delay = 50ms;
    options.directory_loop.sync_period = 300ms;
    install_action_handlers(app, nullptr, shared, runtime, options);
    shared.db->with([&](storage::Connection& c) {
      ASSERT_TRUE(storage::create_identity(c, "pw", kLightKdf));
      ASSERT_TRUE(storage::set_setting(c, "nickname", name));
      ASSERT_TRUE(storage::set_setting(c, "my_username", name));
    });
  }
  // The network side ends while the runtime still runs, as at the program's quit: a UI post
  // the loop never ran may hold the shared state past the runtime.
  ~Account() { stop_network(runtime, shared); }

  void unlock() {
    app.set_passphrase_input("pw");
    app.unlock_account();
    ASSERT_TRUE(pump_until([&] { return app.screen() == ui::AppScreen::Main; }));
    ASSERT_TRUE(pump_until([&] { return !app.own_endpoint_id().isEmpty(); }, 10s));
    id = *records::parse_endpoint_id(app.own_endpoint_id().toStdString());
  }

  std::vector<storage::StoredMessage> messages_with(const EndpointId& peer) {
    return shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
      return shared.db->with([&](storage::Connection& c) {
        auto list = storage::load_messages(c, *key, peer, 100);
        return list ? *list : std::vector<storage::StoredMessage>{};
      });
    });
  }
  std::size_t outbox_size(const EndpointId& peer) {
    return shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
      return shared.db->with([&](storage::Connection& c) { return storage::load_outbox(c, *key, peer)->size(); });
    });
  }
  bool shows_online(const EndpointId& peer) {
    const auto hex = QString::fromStdString(records::endpoint_id_hex(peer));
    for (const auto& row : app.contacts_model().rows()) {
      if (row.endpoint_id == hex) return row.online;
    }
    return false;
  }

  void send(const EndpointId& to, const QString& text) {
    app.select_chat(QString::fromStdString(records::endpoint_id_hex(to)));
    app.set_draft_text(text);
    app.send_message(false);
  }

  talvex::testing::TempDir dir;
  ui::AppState app;
  SharedState shared;
  Runtime runtime;
  EndpointId id{};
};

class TwoAccountsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("TALVEX_RELEASE_PEER");
    unsetenv("TALVEX_UI_DEBUG");
    qt = std::make_unique<QGuiApplication>(argc, argv);
    relay = std::make_unique<relay::testing::RelayProcess>();
    std::array<std::uint8_t, 32> key{};
    randombytes_buf(key.data(), key.size());
    zero = std::make_unique<talvex::testing::PeerProcess>(
        TALVEX_ZERO_PEER_BIN, std::vector<std::string>{"--key", codec::hex_encode(key), "--relay", relay->url()});
    setenv("TALVEX_RELAY", relay->url().c_str(), 1);
    setenv("TALVEX_ZERO_PEER", records::endpoint_id_hex(zero->id()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    zero.reset();
    relay.reset();
    qt.reset();
  }

  // A asks B, B accepts; both then hold a live session.
  void befriend(Account& a, Account& b) {
    a.app.set_add_friend_input(QString::fromStdString(records::endpoint_id_hex(b.id)));
    a.app.add_friend();
    ASSERT_TRUE(pump_until([&] { return b.app.contact_requests_model().rows().size() == 1; }, 15s));
    const auto request = b.app.contact_requests_model().rows().at(0);
    EXPECT_EQ(request.endpoint_id.toStdString(), records::endpoint_id_hex(a.id));
    b.app.accept_friend_request(request.endpoint_id, request.claimed_name);
    ASSERT_TRUE(pump_until([&] { return a.shows_online(b.id) && b.shows_online(a.id); }, 15s));
  }

  static inline int argc = 1;
  static inline char name[] = "app_network_tests";
  static inline char* argv[] = {name, nullptr};
  static inline std::unique_ptr<QGuiApplication> qt;
  static inline std::unique_ptr<relay::testing::RelayProcess> relay;
  static inline std::unique_ptr<talvex::testing::PeerProcess> zero;
};

}  // namespace talvex::app::testing

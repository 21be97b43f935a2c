#pragma once
// A relay and the username registry peer run as child processes and named in the environment
// the controllers read, for the accounts that must choose a username: the bring-up asks for
// one while the account has none, and a registry is always known (the built-in one otherwise).
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device.hpp"
#include "peer_process.hpp"
#include "relay_process.hpp"
#include "talvex/codec/hex.hpp"
#include "test_keys.hpp"

namespace talvex::app::screens {

class Registry {
 public:
  Registry()
      : relay_(std::make_unique<relay::testing::RelayProcess>()),
        names_(std::make_unique<talvex::testing::PeerProcess>(
            TALVEX_NAME_PEER_BIN,
            std::vector<std::string>{"--key", codec::hex_encode(talvex::testing::seed(0x71)), "--relay",
                                     relay_->url()})) {
    // Read by the controllers on every use: dialling by id, the registry and its reach.
    setenv("TALVEX_RELAY", relay_->url().c_str(), 1);
    setenv("TALVEX_NAME_PEER", records::endpoint_id_hex(names_->id()).c_str(), 1);
  }
  ~Registry() {
    setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
    unsetenv("TALVEX_NAME_PEER");
  }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  DeviceSettings settings() const { return DeviceSettings{relay_->url()}; }

 private:
  std::unique_ptr<relay::testing::RelayProcess> relay_;
  std::unique_ptr<talvex::testing::PeerProcess> names_;
};

// Types `name` into the username dialog the bring-up opened and confirms it.
inline void choose_username(Device& device, const char* name) {
  auto* dialog = device.overlay("UsernameDialog");
  ASSERT_NE(dialog, nullptr);
  device.activate();
  device.type_into(visible_item(dialog, "username_field"), name);
  device.click(visible_item(dialog, "primary_button"));
  const QString expected = QString::fromUtf8(name).toLower();
  ASSERT_TRUE(wait_until([&] { return device.state.own_username() == expected; }, 15s))
      << device.state.username_status().toStdString();
  EXPECT_FALSE(device.state.username_open());
  device.wait_for_overlay_gone("UsernameDialog");
}

}  // namespace talvex::app::screens

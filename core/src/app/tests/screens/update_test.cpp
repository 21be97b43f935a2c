// The update road through the screens with the test release peer: "Updates" from the profile
// menu, a check by hand that finds and stages the newer release, "Restart to apply" with a long
// draft, the confirmation, and the program's hand-off to the swap helper.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "talvex/testing/temp_dir.hpp"
#include "registry.hpp"
#include "peer_process.hpp"
#include "talvex/app/version.hpp"

namespace talvex::app::screens {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseKey = "1111111111111111111111111111111111111111111111111111111111111111";

// Stands for talvex-swap beside the executable: writes the arguments it was started with.
void write_swap_stand_in(const fs::path& dir) {
  const fs::path helper = dir / "talvex-swap";
  std::ofstream(helper) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "swap.args").string() << ".tmp'\n"
                        << "mv '" << (dir / "swap.args").string() << ".tmp' '" << (dir / "swap.args").string() << "'\n";
  ::chmod(helper.c_str(), 0755);
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(UpdateScreens, CheckStageConfirmAndHandOffToTheSwapHelper) {
  talvex::testing::TempDir dir;
  const fs::path home = dir.path() / "ann";
  fs::create_directories(dir.path() / "served");
  const fs::path served = dir.path() / "served" / "talvex-desktop";
  std::ofstream(served, std::ios::binary) << std::string(300000, 'N');
  talvex::testing::PeerProcess peer(TALVEX_RELEASE_PEER_BIN,
                                    {"--key", kReleaseKey, "--binary", served.string(), "--version", "0.2.14"});
  setenv("TALVEX_RELEASE_PEER", records::endpoint_id_hex(peer.id()).c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("TALVEX_RELEASE_PEER"); }
  } unset;

  int exits = 0;
  Registry registry;
  DeviceSettings settings = registry.settings();
  settings.release_peer_socket = peer.socket();
  settings.exit_for_update = [&exits] { ++exits; };
  Device device(home, settings);
  write_swap_stand_in(home);
  create_account(device, "ann pass");
  choose_username(device, "ann");

  auto* dialog = open_from_profile_menu(device, "updates_entry", "UpdatesDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(visible_item(dialog, "current_version_value")->property("text").toString().toStdString(), kAppVersion);
  EXPECT_EQ(visible_item(dialog, "last_checked_text")->property("text").toString(), "Last checked: never");
  EXPECT_EQ(visible_item(dialog, "restart_to_apply_button"), nullptr);

  // The check by hand: the button waits while it runs, the progress climbs, and the staged
  // release brings the restart button.
  std::vector<float> progress;
  const auto watch = QObject::connect(&device.state, &ui::AppState::update_progressChanged,
                                      [&] { progress.push_back(device.state.update_progress()); });
  struct Disconnect {
    QMetaObject::Connection connection;
    ~Disconnect() { QObject::disconnect(connection); }
  } disconnect{watch};
  device.click(visible_item(dialog, "check_now_button"));
  EXPECT_TRUE(device.state.update_checking());
  QQuickTest::qWaitForPolish(device.window());
  EXPECT_EQ(visible_item(dialog, "check_now_button")->property("enabled").toBool(), false);
  ASSERT_TRUE(wait_until([&] { return !device.state.update_checking(); }, 60s))
      << device.state.update_status().toStdString();
  ASSERT_TRUE(device.state.update_ready()) << device.state.update_status().toStdString();
  EXPECT_EQ(device.state.update_version(), "0.2.14");
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  EXPECT_TRUE(fs::exists(home / "talvex-desktop.new"));
  QQuickTest::qWaitForPolish(device.window());
  EXPECT_EQ(visible_item(dialog, "latest_known_value")->property("text").toString(), "0.2.14");
  EXPECT_EQ(visible_item(dialog, "last_checked_text")->property("text").toString(), "Last checked: just now");
  ASSERT_TRUE(wait_until([&] { return visible_item(dialog, "restart_to_apply_button") != nullptr; }));

  // An unsent draft of 81 bytes asks first; "Restart now" hands over to the swap helper.
  device.state.set_draft_text(QString(81, QLatin1Char('d')));
  device.click(visible_item(dialog, "restart_to_apply_button"));
  auto* confirm = device.overlay("RestartConfirmDialog");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(visible_item(confirm, "explanation")->property("text").toString(), "You have an unsent draft.");
  EXPECT_EQ(exits, 0);
  device.click(visible_item(confirm, "restart_button"));
  EXPECT_FALSE(device.state.restart_confirm_open());
  ASSERT_TRUE(wait_until([&] { return exits == 1; }));
  ASSERT_TRUE(wait_until([&] { return fs::exists(home / "swap.args"); }));
  const auto args = lines_of(home / "swap.args");
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], (home / "talvex-desktop").string());
  EXPECT_EQ(args[1], (home / "talvex-desktop.new").string());
  EXPECT_EQ(args[2], std::to_string(::getpid()));
  EXPECT_EQ(args[3], (home / "talvex-desktop.manifest").string());
}

}  // namespace
}  // namespace talvex::app::screens

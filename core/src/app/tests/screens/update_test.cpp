// The update road through the screens with the test release peer: "Updates" from the profile
// menu, a check by hand that finds and stages the newer release, "Restart to apply" with a long
// draft, the confirmation, and the program's hand-off to the swap helper; the checks that find
// nothing or cannot reach or keep the release peer, which the dialog reports and the
// notifications panel leaves alone; the download such a check cut off, which the next one takes
// up; and the releases that fail to verify, which the panel still blocks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "talvex/testing/temp_dir.hpp"
#include "../core_log.hpp"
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

// TALVEX_RELEASE_PEER names the release peer `id` while the object lives.
class ReleasePeerNamed {
 public:
  explicit ReleasePeerNamed(const EndpointId& id) {
    setenv("TALVEX_RELEASE_PEER", records::endpoint_id_hex(id).c_str(), 1);
  }
  ~ReleasePeerNamed() { unsetenv("TALVEX_RELEASE_PEER"); }
  ReleasePeerNamed(const ReleasePeerNamed&) = delete;
  ReleasePeerNamed& operator=(const ReleasePeerNamed&) = delete;
};

// The test release peer offering build 0.2.14 from `dir` (with the faults `faults` asks for),
// named in TALVEX_RELEASE_PEER while the object lives.
class NewerRelease {
 public:
  explicit NewerRelease(const fs::path& dir, const std::vector<std::string>& faults = {})
      : peer_(start(dir, faults)), named_(peer_.id()) {}

  asio::ip::udp::endpoint socket() const { return peer_.socket(); }

 private:
  static talvex::testing::PeerProcess start(const fs::path& dir, const std::vector<std::string>& faults) {
    fs::create_directories(dir / "served");
    const fs::path served = dir / "served" / "talvex-desktop";
    std::ofstream(served, std::ios::binary) << std::string(300000, 'N');
    std::vector<std::string> args{"--key", kReleaseKey, "--binary", served.string(), "--version", "0.2.14"};
    args.insert(args.end(), faults.begin(), faults.end());
    return talvex::testing::PeerProcess(TALVEX_RELEASE_PEER_BIN, args);
  }
  talvex::testing::PeerProcess peer_;
  ReleasePeerNamed named_;
};

TEST(UpdateScreens, CheckStageConfirmAndHandOffToTheSwapHelper) {
  talvex::testing::TempDir dir;
  const fs::path home = dir.path() / "ann";
  NewerRelease peer(dir.path());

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

// "Check now" from the updates dialog; then the dialog is closed and the notifications panel
// opened, where no update banner may stand.
QQuickItem* check_now_then_open_the_panel(Device& device, QQuickItem* dialog, QString& notice) {
  device.click(visible_item(dialog, "check_now_button"));
  EXPECT_TRUE(wait_until([&] { return !device.state.update_checking(); }, 60s));
  QQuickTest::qWaitForPolish(device.window());
  auto* line = visible_item(dialog, "update_notice");
  notice = line != nullptr ? line->property("text").toString() : QString();
  device.click(visible_item(dialog, "close_button"));
  device.wait_for_overlay_gone("UpdatesDialog");
  device.click(visible_item(device.screen(ui::AppScreen::Main), "bell_button"));
  return device.overlay("NotificationsPanel");
}

void expect_no_update_banner(QQuickItem* panel) {
  ASSERT_NE(panel, nullptr);
  for (const char* banner : {"update_blocked_banner", "update_ready_banner", "update_downloading_banner"}) {
    EXPECT_EQ(visible_item(panel, banner), nullptr) << banner;
  }
}

// Without a release peer nothing was verified and nothing failed: the dialog says so, and
// neither the panel nor the bell's count raises an alarm.
TEST(UpdateScreens, WithoutAReleasePeerTheCheckIsANoticeNotAnAlarm) {
  talvex::testing::TempDir dir;
  unsetenv("TALVEX_RELEASE_PEER");
  Registry registry;
  Device device(dir.path() / "ann", registry.settings());
  create_account(device, "ann pass");
  choose_username(device, "ann");
  auto* dialog = open_from_profile_menu(device, "updates_entry", "UpdatesDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(visible_item(dialog, "update_notice"), nullptr);

  QString notice;
  auto* panel = check_now_then_open_the_panel(device, dialog, notice);
  EXPECT_EQ(notice, "No release peer configured — auto-update disabled.");
  expect_no_update_banner(panel);
  EXPECT_EQ(device.state.update_status(), "");
  EXPECT_EQ(device.state.notification_count(), 0);
}

// A release peer with nothing to offer, as ./run.sh starts one: the check is asked and
// answered, the dialog shows that nothing newer exists and when it asked, the panel stays quiet.
TEST(UpdateScreens, AReleasePeerWithNothingNewerAnswersTheCheck) {
  talvex::testing::TempDir dir;
  talvex::testing::PeerProcess peer(TALVEX_RELEASE_PEER_BIN, {"--key", kReleaseKey, "--no-release"});
  ReleasePeerNamed named(peer.id());
  Registry registry;
  DeviceSettings settings = registry.settings();
  settings.release_peer_socket = peer.socket();
  Device device(dir.path() / "ann", settings);
  create_account(device, "ann pass");
  choose_username(device, "ann");
  auto* dialog = open_from_profile_menu(device, "updates_entry", "UpdatesDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(visible_item(dialog, "last_checked_text")->property("text").toString(), "Last checked: never");

  QString notice;
  auto* panel = check_now_then_open_the_panel(device, dialog, notice);
  EXPECT_EQ(notice, "No newer release found.");
  expect_no_update_banner(panel);
  EXPECT_EQ(device.state.update_status(), "") << device.state.update_status().toStdString();
  EXPECT_EQ(device.state.update_state(), ui::UpdateState::Idle);
  EXPECT_EQ(device.state.last_checked_label(), "just now");
  EXPECT_EQ(device.state.latest_version_label(), "") << "no version was offered";
  EXPECT_EQ(device.state.notification_count(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "ann" / "talvex-desktop.new"));
}

// A release peer that has stopped: the check by hand could not reach it, which the dialog says
// beside the time of the last check that did; nothing was fetched or verified, so neither the
// panel nor the bell's count raises an alarm.
TEST(UpdateScreens, AStoppedReleasePeerIsANoticeNotAnAlarm) {
  talvex::testing::TempDir dir;
  auto peer = std::make_optional<talvex::testing::PeerProcess>(
      TALVEX_RELEASE_PEER_BIN, std::vector<std::string>{"--key", kReleaseKey, "--no-release"});
  ReleasePeerNamed named(peer->id());
  Registry registry;
  DeviceSettings settings = registry.settings();
  settings.release_peer_socket = peer->socket();
  peer.reset();
  Device device(dir.path() / "ann", settings);
  create_account(device, "ann pass");
  choose_username(device, "ann");
  auto* dialog = open_from_profile_menu(device, "updates_entry", "UpdatesDialog");
  ASSERT_NE(dialog, nullptr);

  QString notice;
  auto* panel = check_now_then_open_the_panel(device, dialog, notice);
  EXPECT_EQ(notice, "Could not reach the release peer.");
  expect_no_update_banner(panel);
  EXPECT_EQ(device.state.update_status(), "") << device.state.update_status().toStdString();
  EXPECT_EQ(device.state.update_state(), ui::UpdateState::Idle);
  EXPECT_EQ(device.state.last_checked_label(), "never") << "no check was made";
  EXPECT_EQ(device.state.notification_count(), 0);
}

// The manual check's waits, shortened: a range request unanswered for 1 s is given up, and a
// failed one asked again after 50 ms.
constexpr update_client::RangeTiming kShortWaits{1000ms, 50ms, 60000ms};

// A release peer lost or fallen silent in the middle of a check: the dialog says it could not
// be reached, the log says why, and neither the panel nor the bell raises an alarm. The manifest
// had arrived and verified, so the check happened; nothing is staged, and what a cut download
// wrote stays for the next check.
TEST(UpdateScreens, AReleasePeerLostOnTheWayIsANoticeNotAnAlarm) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::optional<std::chrono::milliseconds> deadline;
    std::string logged;
    std::uint64_t partial;
  };
  const std::vector<Case> cases = {
      {"closes the connection mid-download", {"--short-chunk", "100000", "--close-after-ranges", "1"}, {},
       "update check failed: exceeded 5 retries at offset 100000", 100000},
      {"stops answering mid-download", {"--short-chunk", "100000", "--mute-after-requests", "3"}, {},
       "update check failed: stalled at offset 100000: no response in 1s after 5 retries", 100000},
      {"stops answering after the manifest", {"--mute-after-requests", "1"}, 4s,
       "update check failed: update check timed out after 4s", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvex::testing::TempDir dir;
    const fs::path home = dir.path() / "ann";
    NewerRelease peer(dir.path(), c.faults);
    Registry registry;
    DeviceSettings settings = registry.settings();
    settings.release_peer_socket = peer.socket();
    settings.update_timing = kShortWaits;
    settings.update_check_deadline = c.deadline;
    Device device(home, settings);
    create_account(device, "ann pass");
    choose_username(device, "ann");
    auto* dialog = open_from_profile_menu(device, "updates_entry", "UpdatesDialog");
    ASSERT_NE(dialog, nullptr);

    app::testing::CoreLog log;
    QString notice;
    auto* panel = check_now_then_open_the_panel(device, dialog, notice);
    EXPECT_EQ(notice, "Could not reach the release peer.");
    expect_no_update_banner(panel);
    EXPECT_EQ(device.state.update_status(), "") << device.state.update_status().toStdString();
    EXPECT_EQ(device.state.update_state(), ui::UpdateState::Idle);
    EXPECT_FLOAT_EQ(device.state.update_progress(), 0.0f);
    EXPECT_EQ(device.state.notification_count(), 0);
    EXPECT_TRUE(log.has(c.logged)) << c.logged;
    EXPECT_EQ(device.state.last_checked_label(), "just now");
    EXPECT_EQ(device.state.latest_version_label(), "0.2.14");
    EXPECT_FALSE(fs::exists(home / "talvex-desktop.new"));
    EXPECT_FALSE(fs::exists(home / "talvex-desktop.manifest"));
    const fs::path partial = home / "talvex-desktop.new.partial";
    EXPECT_EQ(fs::exists(partial) ? fs::file_size(partial) : 0, c.partial);
  }
}

// The release peer drops the connection after the first range; the next check asks only for
// the rest, then verifies and stages the whole release, and the dialog's line goes.
TEST(UpdateScreens, ADownloadCutOffIsTakenUpByTheNextCheck) {
  talvex::testing::TempDir dir;
  const fs::path home = dir.path() / "ann";
  NewerRelease peer(dir.path(), {"--short-chunk", "100000", "--close-after-ranges", "1"});
  Registry registry;
  DeviceSettings settings = registry.settings();
  settings.release_peer_socket = peer.socket();
  settings.update_timing = kShortWaits;
  Device device(home, settings);
  create_account(device, "ann pass");
  choose_username(device, "ann");
  auto* dialog = open_from_profile_menu(device, "updates_entry", "UpdatesDialog");
  ASSERT_NE(dialog, nullptr);
  const auto check_now = [&] {
    device.click(visible_item(dialog, "check_now_button"));
    EXPECT_TRUE(wait_until([&] { return !device.state.update_checking(); }, 60s));
    QQuickTest::qWaitForPolish(device.window());
  };

  check_now();
  ASSERT_NE(visible_item(dialog, "update_notice"), nullptr);
  EXPECT_EQ(visible_item(dialog, "update_notice")->property("text").toString(), "Could not reach the release peer.");
  const fs::path partial = home / "talvex-desktop.new.partial";
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_EQ(fs::file_size(partial), 100000u);

  std::vector<float> progress;
  const auto watch = QObject::connect(&device.state, &ui::AppState::update_progressChanged,
                                      [&] { progress.push_back(device.state.update_progress()); });
  struct Disconnect {
    QMetaObject::Connection connection;
    ~Disconnect() { QObject::disconnect(connection); }
  } disconnect{watch};
  check_now();
  ASSERT_TRUE(device.state.update_ready()) << device.state.update_status().toStdString();
  EXPECT_EQ(device.state.update_version(), "0.2.14");
  EXPECT_EQ(visible_item(dialog, "update_notice"), nullptr);
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.front(), 0.6f) << "the first fraction counts the bytes kept";
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  EXPECT_FALSE(fs::exists(partial));
  std::ifstream staged(home / "talvex-desktop.new", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(staged)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string(300000, 'N'));
  EXPECT_TRUE(fs::exists(home / "talvex-desktop.manifest"));
  ASSERT_TRUE(wait_until([&] { return visible_item(dialog, "restart_to_apply_button") != nullptr; }));
}

// A release that fails to verify, by its signatures or by its hash, still raises the blocked
// banner with what failed, and the dialog has no line of its own for it.
TEST(UpdateScreens, AReleaseThatFailsToVerifyIsStillBlocked) {
  const std::pair<const char*, const char*> faults[] = {{"--single-signature", "manifest signature invalid"},
                                                        {"--tamper", "binary hash mismatch"}};
  for (const auto& [fault, status] : faults) {
    SCOPED_TRACE(fault);
    talvex::testing::TempDir dir;
    NewerRelease peer(dir.path(), {fault});
    Registry registry;
    DeviceSettings settings = registry.settings();
    settings.release_peer_socket = peer.socket();
    Device device(dir.path() / "ann", settings);
    create_account(device, "ann pass");
    choose_username(device, "ann");
    auto* dialog = open_from_profile_menu(device, "updates_entry", "UpdatesDialog");
    ASSERT_NE(dialog, nullptr);

    QString notice;
    auto* panel = check_now_then_open_the_panel(device, dialog, notice);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(notice, "");
    auto* banner = visible_item(panel, "update_blocked_banner");
    ASSERT_NE(banner, nullptr);
    const QString shown = visible_item(banner, "status_text")->property("text").toString();
    EXPECT_TRUE(shown.startsWith(status)) << shown.toStdString();
    EXPECT_EQ(device.state.update_state(), ui::UpdateState::Blocked);
    EXPECT_EQ(device.state.notification_count(), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "ann" / "talvex-desktop.new"));
  }
}

// An update staged by a run that then quit without restarting: the next start offers it again
// from disk, "Restart to apply" and the banner, and a check finds nothing to fetch. A staged
// build changed on disk meanwhile is removed at that start and never offered.
TEST(UpdateScreens, AStagedUpdateIsOfferedAgainAtTheNextStart) {
  for (const bool tampered : {false, true}) {
    talvex::testing::TempDir dir;
    const fs::path home = dir.path() / "ann";
    NewerRelease peer(dir.path());
    Registry registry;
    DeviceSettings settings = registry.settings();
    settings.release_peer_socket = peer.socket();
    const fs::path staged = home / "talvex-desktop.new";
    {
      Device first(home, settings);
      create_account(first, "ann pass");
      choose_username(first, "ann");
      auto* dialog = open_from_profile_menu(first, "updates_entry", "UpdatesDialog");
      ASSERT_NE(dialog, nullptr);
      first.click(visible_item(dialog, "check_now_button"));
      ASSERT_TRUE(wait_until([&] { return first.state.update_ready(); }, 60s)) << first.state.update_status().toStdString();
    }  // quit without restarting
    ASSERT_TRUE(fs::exists(staged));
    if (tampered) {
      std::fstream file(staged, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(1000);
      file.put('X');
    }
    struct stat before {};
    ASSERT_EQ(::stat(staged.c_str(), &before), 0);

    Device next(home, settings);
    storage::AtRestKey key;
    key.mutable_bytes()[0] = 9;
    ASSERT_NE(unlock_without_network(next, key, seeded_id(1)), nullptr);
    if (tampered) {
      ASSERT_TRUE(wait_until([&] { return !fs::exists(staged); }, 20s));
      EXPECT_FALSE(fs::exists(home / "talvex-desktop.manifest"));
    } else {
      ASSERT_TRUE(wait_until([&] { return next.state.update_ready(); }, 20s));
      EXPECT_EQ(next.state.update_version(), "0.2.14");
    }
    auto* dialog = open_from_profile_menu(next, "updates_entry", "UpdatesDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(visible_item(dialog, "restart_to_apply_button") != nullptr, !tampered);
    EXPECT_FALSE(next.state.update_ready() && tampered);
    if (tampered) continue;

    QString notice;
    auto* panel = check_now_then_open_the_panel(next, dialog, notice);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(notice, "No newer release found.");
    auto* banner = visible_item(panel, "update_ready_banner");
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(visible_item(banner, "restart_button"), nullptr);
    EXPECT_EQ(visible_item(banner, "restart_button")->property("text").toString(), "Restart now");
    // The staged file is the one the first run downloaded: nothing was fetched again.
    struct stat after {};
    ASSERT_EQ(::stat(staged.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(fs::exists(home / "talvex-desktop.new.partial"));
  }
}

}  // namespace
}  // namespace talvex::app::screens

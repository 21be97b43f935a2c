#pragma once
// One device of the program inside the test process: the real root window and root state, a
// real store in a directory of the test, the shared state, a runtime and every user-action
// handler, put together as the program's start-up does. The test drives the window with key
// presses and mouse clicks on the items the user sees.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/app/actions/install.hpp"
#include "talvex/app/actions/update_check.hpp"
#include "talvex/app/events/update_tasks.hpp"
#include "talvex/app/run/startup_steps.hpp"
#include "talvex/app/run/stop_network.hpp"
#include "talvex/app/run/store_problem.hpp"
#include "talvex/app/run/window_setup.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/ui/app_state.hpp"
#include "talvex/ui/root_window.hpp"
#include "talvex/update_client/peer_addr.hpp"

namespace talvex::app::screens {

using namespace std::chrono_literals;

// The passphrase key derivation at its lightest, so that every unlock is quick.
inline constexpr storage::KdfParams kLightKdf{1, 8};

// Runs the UI loop until `done` holds; false once `limit` has passed.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 10s) {
  return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

// The one visible item named `name` in the item tree under `root` (delegates of a list are
// items of it without being its QObject children); none when there is none or more than one.
inline void collect_visible(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  if (item->objectName() == name) out.push_back(item);
  for (auto* child : item->childItems()) collect_visible(child, name, out);
}
inline QQuickItem* visible_item(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  std::vector<QQuickItem*> found;
  collect_visible(root, name, found);
  return found.size() == 1 ? found.front() : nullptr;
}

struct DeviceSettings {
  // The home relay of the device's endpoint; none: direct loopback addresses only.
  std::optional<std::string> relay_url;
  // The release peer's socket for the manual update check, which then runs as in the program
  // with the executable of the device's directory; none: no check can start.
  std::optional<asio::ip::udp::endpoint> release_peer_socket;
  // The manual check's waits, shortened where a test meets them.
  std::optional<update_client::RangeTiming> update_timing;
  std::optional<std::chrono::milliseconds> update_check_deadline;
  // Stands for the program's end after the swap helper was started.
  std::function<void()> exit_for_update = [] {};
};

class Device {
 public:
  explicit Device(const std::filesystem::path& dir, DeviceSettings settings = {}) {
    // The lists are read on the store reader's thread, never on the UI thread.
    storage::refuse_list_reads_here([](const char* what) { ADD_FAILURE() << what << " ran on the UI thread"; });
    std::filesystem::create_directories(dir);
    auto db = storage::open_db_at(dir / "talvex.sqlite");
    if (!db) throw std::runtime_error("open db: " + db.error().full());

    auto created = ui::create_root_window(engine_, state);
    if (!created) throw std::runtime_error(created.error().full());
    window_.reset(*created);
    give_empty_models(state);
    show_first_screen(state, *db);
    show_store_damage_when_found(WindowRef::here(&state, window_.get()), store_file_of(*db));

    shared = SharedState::create(std::move(*db));
    const auto exe = dir / "talvex-desktop";
    std::ofstream(exe) << "program bytes";
    ActionOptions options;
    options.kdf = kLightKdf;
    options.clipboard_attempts = 2;
    options.clipboard_retry = 1ms;
    options.exe_path = [exe] { return std::optional<std::filesystem::path>(exe); };
    options.exit_for_update = settings.exit_for_update;
    net::EndpointTaskSettings endpoint;
    endpoint.initial_backoff = 100ms;
    endpoint.max_backoff = 1000ms;
    endpoint.redial_after_end = 200ms;
    endpoint.endpoint.transport = net::transport_settings();
    endpoint.endpoint.bind_addrs = {{asio::ip::address_v4::loopback(), 0}};
    endpoint.endpoint.relay_url = settings.relay_url;
    options.endpoint_settings = endpoint;
    if (settings.release_peer_socket) {
      auto config = std::make_shared<update_client::UpdateClientConfig>(*program_update_config(*runtime_, shared.db));
      config->exe = exe;
      if (auto peer = update_client::release_peer_id()) config->direct_addrs[*peer] = {*settings.release_peer_socket};
      if (settings.update_timing) config->timing = *settings.update_timing;
      if (settings.update_check_deadline) config->check_deadline = *settings.update_check_deadline;
      options.start_update_check = manual_update_check_starter(config);
    }
    install_action_handlers(state, window_.get(), shared, *runtime_, options);
    state.set_custom_title_bar(true);
    // As the program's start does: an update an earlier run staged is offered again.
    auto start_config = std::make_shared<update_client::UpdateClientConfig>(*program_update_config(*runtime_, shared.db));
    start_config->exe = exe;
    runtime_->spawn(offer_staged_update(WindowRef::here(&state, window_.get()), start_config));

    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) throw std::runtime_error("the window was never exposed");
  }
  ~Device() {
    // The network side stops while the runtime runs, then the tasks end before the window
    // and the state they post to go, as at the program's quit.
    stop_network(*runtime_, shared);
    runtime_.reset();
    storage::refuse_list_reads_here(nullptr);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  QQuickWindow* window() const { return window_.get(); }

  // Makes this device's window the one that takes the keys.
  void activate() {
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // The root item of a screen once the window shows it (a screen held while the main screen is
  // built is not), its slot holds it, has let the screen before it go, and it is laid out.
  QQuickItem* screen(ui::AppScreen::Value number) {
    QQuickItem* found = nullptr;
    const QString slot = QStringLiteral("screen_slot_%1").arg(static_cast<int>(number));
    wait_until([&] {
      auto* loader = window_->findChild<QQuickItem*>(slot);
      found = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
      const bool shown = window_->property("shown_screen").toInt() == static_cast<int>(number);
      // Until then the screen is not drawn yet, or not alone.
      const bool settled = loader && loader->property("settled").toBool();
      return shown && settled && found != nullptr && found->isVisible() && found->width() > 0;
    });
    if (found) QQuickTest::qWaitForPolish(window_.get());
    return found;
  }

  // The dialog or menu the main screen hosts under `type`, once it is there.
  QQuickItem* overlay(const QString& type) {
    QQuickItem* found = nullptr;
    wait_until([&] {
      auto* host = window_->findChild<QQuickItem*>(QStringLiteral("overlay_") + type);
      found = host ? host->property("item").value<QQuickItem*>() : nullptr;
      return found != nullptr && found->isVisible();
    });
    if (found) QQuickTest::qWaitForPolish(window_.get());
    return found;
  }

  // Until the main screen has dropped the dialog or menu it hosts under `type`.
  void wait_for_overlay_gone(const QString& type) {
    auto* host = window_->findChild<QQuickItem*>(QStringLiteral("overlay_") + type);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(wait_until([&] { return host->property("item").value<QQuickItem*>() == nullptr; }));
  }

  // A left click in the middle of `item`, where the user would click it.
  void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(item, nullptr);
    QQuickTest::qWaitForPolish(window_.get());
    ASSERT_TRUE(item->isVisible());
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(window_.get(), button, Qt::NoModifier, at);
  }

  // Clicks into a text field and types `text` there, replacing what it held.
  void type_into(QQuickItem* field, std::string_view text) {
    ASSERT_NE(field, nullptr);
    activate();
    click(field);
    ASSERT_TRUE(wait_until([&] { return field->hasActiveFocus(); }, 2s)) << field->objectName().toStdString();
    QTest::keyClick(window_.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window_.get(), Qt::Key_Backspace);
    type(text);
  }

  // Key presses into whatever has the keyboard focus.
  void type(std::string_view text) {
    for (const char c : text) QTest::keyClick(window_.get(), c);
  }
  void press(Qt::Key key) { QTest::keyClick(window_.get(), key); }

  // A screen's guard against repeated submits ignores presses for a moment after each one.
  static void wait_for_submit_gate(QQuickItem* screen) {
    for (auto* object : screen->findChildren<QObject*>()) {
      if (object->property("settle_ms").isValid()) {
        ASSERT_TRUE(wait_until([&] { return !object->property("settling").toBool(); }, 2s));
      }
    }
  }

  std::optional<std::string> setting(std::string_view key) {
    return shared.db->with([&](storage::Connection& db) -> std::optional<std::string> {
      auto value = storage::get_setting(db, key);
      return value ? *value : std::nullopt;
    });
  }

  // The id the endpoint reported, once it is up.
  std::string wait_for_endpoint_id() {
    wait_until([&] { return !state.own_endpoint_id().isEmpty(); });
    return state.own_endpoint_id().toStdString();
  }

 private:
  struct WindowDeleter {
    void operator()(QQuickWindow* window) const { delete window; }
  };

  // First in, first out by hand: see the destructor.
  std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>(2);

 public:
  ui::AppState state{nullptr};

 private:
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow, WindowDeleter> window_;

 public:
  SharedState shared;
};

// The endpoint id of the identity whose seed is 32 times `n`.
inline EndpointId seeded_id(std::uint8_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(n);
  return storage::IdentityKey::from_seed(seed).public_key();
}

// An unlocked account without its network side: the at-rest key and the own id in place, the
// main screen up. Its root item.
inline QQuickItem* unlock_without_network(Device& device, const storage::AtRestKey& key, const EndpointId& own) {
  device.shared.at_rest_key->set(key);
  device.shared.my_id->set(own);
  device.state.set_screen(ui::AppScreen::Main);
  return device.screen(ui::AppScreen::Main);
}

// The first-use tour that the first unlock with a username shows, skipped as a user would.
inline void skip_tour(Device& device) {
  auto* tour = device.overlay("OnboardingTour");
  ASSERT_NE(tour, nullptr);
  device.click(visible_item(tour, "skip_button"));
  ASSERT_TRUE(wait_until([&] { return !device.state.tour_visible(); }));
  device.wait_for_overlay_gone("OnboardingTour");
}

// A new account made through the first-run screens, its phrase confirmed by `phrase_button`
// ("confirm_button" or "postpone_button"): the words the screen showed. The device ends on the
// main screen.
inline QString make_account(Device& device, std::string_view passphrase,
                            const char* phrase_button = "confirm_button") {
  auto* welcome = device.screen(ui::AppScreen::Welcome);
  EXPECT_NE(welcome, nullptr);
  if (welcome == nullptr) return {};
  device.activate();
  device.click(visible_item(welcome, "create_button"));
  auto* create = device.screen(ui::AppScreen::SetPassphrase);
  EXPECT_NE(create, nullptr);
  if (create == nullptr) return {};
  device.type_into(visible_item(create, "passphrase_field"), passphrase);
  device.type_into(visible_item(create, "repeat_field"), passphrase);
  device.click(visible_item(create, "create_button"));
  auto* backup = device.screen(ui::AppScreen::SaveBackupPhrase);
  EXPECT_NE(backup, nullptr);
  if (backup == nullptr) return {};
  const QString words = visible_item(backup, "phrase_field")->property("text").toString();
  device.click(visible_item(backup, phrase_button));
  EXPECT_NE(device.screen(ui::AppScreen::Main), nullptr);
  return words;
}

// A new account with its phrase confirmed, on the main screen.
inline void create_account(Device& device, std::string_view passphrase) { make_account(device, passphrase); }

// The dialog that the profile menu's `entry` opens, hosted under `dialog`.
inline QQuickItem* open_from_profile_menu(Device& device, const char* entry, const QString& dialog) {
  device.activate();
  device.click(visible_item(device.screen(ui::AppScreen::Main), "avatar_button"));
  auto* menu = device.overlay("ProfileMenu");
  if (menu == nullptr) return nullptr;
  device.click(visible_item(menu, entry));
  return device.overlay(dialog);
}

}  // namespace talvex::app::screens

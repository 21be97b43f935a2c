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
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/app/actions/install.hpp"
#include "talvex/app/run/startup_steps.hpp"
#include "talvex/app/run/stop_network.hpp"
#include "talvex/app/run/window_setup.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/ui/app_state.hpp"
#include "talvex/ui/root_window.hpp"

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
};

class Device {
 public:
  explicit Device(const std::filesystem::path& dir, DeviceSettings settings = {}) {
    std::filesystem::create_directories(dir);
    auto db = storage::open_db_at(dir / "talvex.sqlite");
    if (!db) throw std::runtime_error("open db: " + db.error().full());
    const bool identity = identity_stored(*db);

    auto created = ui::create_root_window(engine_, state);
    if (!created) throw std::runtime_error(created.error().full());
    window_.reset(*created);
    give_empty_models(state);
    state.set_screen(first_screen(identity));

    shared = SharedState::create(std::move(*db));
    const auto exe = dir / "talvex-desktop";
    std::ofstream(exe) << "program bytes";
    ActionOptions options;
    options.kdf = kLightKdf;
    options.clipboard_attempts = 2;
    options.clipboard_retry = 1ms;
    options.exe_path = [exe] { return std::optional<std::filesystem::path>(exe); };
    options.exit_for_update = [] {};
    net::EndpointTaskSettings endpoint;
    endpoint.tick = 50ms;
    endpoint.initial_backoff = 100ms;
    endpoint.max_backoff = 1000ms;
    endpoint.redial_after_end = 200ms;
    endpoint.endpoint.transport = net::transport_settings();
    endpoint.endpoint.bind_addrs = {{asio::ip::address_v4::loopback(), 0}};
    endpoint.endpoint.relay_url = settings.relay_url;
    options.endpoint_settings = endpoint;
    install_action_handlers(state, window_.get(), shared, *runtime_, options);
    state.set_custom_title_bar(true);

    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) throw std::runtime_error("the window was never exposed");
  }
  ~Device() {
    // The tasks end before the window and the state they post to go, as in the program; a UI
    // post the loop never ran may hold the shared state past the runtime, so its queues go first.
    stop_network(*runtime_, shared);
    runtime_.reset();
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  QQuickWindow* window() const { return window_.get(); }

  // Makes this device's window the one that takes the keys.
  void activate() {
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // The root item of screen `number` once its slot holds it and it is laid out.
  QQuickItem* screen(int number) {
    QQuickItem* found = nullptr;
    const QString slot = QStringLiteral("screen_slot_%1").arg(number);
    wait_until([&] {
      auto* loader = window_->findChild<QQuickItem*>(slot);
      found = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
      return found != nullptr && found->isVisible() && found->width() > 0;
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

// A new account made through the first-run screens, its phrase confirmed: the device ends on
// the main screen.
inline void create_account(Device& device, std::string_view passphrase) {
  auto* welcome = device.screen(0);
  ASSERT_NE(welcome, nullptr);
  device.activate();
  device.click(visible_item(welcome, "create_button"));
  auto* create = device.screen(2);
  ASSERT_NE(create, nullptr);
  device.type_into(visible_item(create, "passphrase_field"), passphrase);
  device.type_into(visible_item(create, "repeat_field"), passphrase);
  device.click(visible_item(create, "create_button"));
  auto* backup = device.screen(1);
  ASSERT_NE(backup, nullptr);
  device.click(visible_item(backup, "confirm_button"));
  ASSERT_NE(device.screen(5), nullptr);
}

}  // namespace talvex::app::screens

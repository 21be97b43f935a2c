/*
 * Sends toasts over a private session bus and checks what a notification service would receive.
 * The toast blocks on a thread of its own while the test's thread runs the event loop that serves
 * the fake service, whose recorded calls are then compared by argument position. The tests depend
 * on their order: the first needs a bus without a service, which the second then registers.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <atomic>
#include <mutex>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "talvex/app/events/toast_dbus.hpp"
#include "talvex/log.hpp"
#include "talvex/testing/session_bus.hpp"

namespace talvex::app {
namespace {

// A notification service of our own on a private session bus.
class FakeNotifications : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // False leaves any other method to Qt, which answers it as unhandled.
    if (message.member() != QStringLiteral("Notify")) return false;
    {
      // Recorded before the reply goes out, as the reply may let the toast return and the test
      // then counts the calls. A refused call is recorded too.
      std::lock_guard lock(mutex);
      calls.push_back(message.arguments());
    }
    connection.send(refuse ? message.createErrorReply(QStringLiteral("org.example.Refused"), QStringLiteral("no"))
                           : message.createReply(QVariantList{quint32(1)}));
    // True tells Qt that the message was dealt with; the reply has already been sent above.
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  std::mutex mutex;
  std::vector<QVariantList> calls;
  std::atomic<bool> refuse{false};
};

class ToastDbusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they must be
    // static.
    static int argc = 1;
    static char name[] = "toast_dbus_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    // One bus for the suite: the toolkit reads the session bus address only once.
    bus = new talvex::testing::SessionBus;
    ASSERT_TRUE(bus->started());
  }
  static void TearDownTestSuite() { delete bus; }
  // Runs the toast on its own thread, as the program does, while this thread serves the bus.
  void toast(const ToastRequest& request) {
    // Joining at once would hang the toast's call, since its answer comes from this thread's event
    // loop; so events are pumped until the thread reports that it is done.
    std::atomic<bool> done{false};
    std::thread t([&] {
      show_toast_dbus(request);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    t.join();
  }
  static inline talvex::testing::SessionBus* bus = nullptr;
};

// Runs first: the bus is up, nobody serves notifications.
TEST_F(ToastDbusTest, ANoNotificationServiceOnlyWarns) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  auto logger = log::get("talvex_core::tray");
  logger->sinks().push_back(sink);
  toast({"Ann", "nobody listens", false});
  // Takes off the sink added above, as the logger is shared with the rest of the program.
  logger->sinks().pop_back();
  const auto lines = sink->last_formatted();
  // Exactly one line: the failure is neither repeated nor logged in a second place.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[warning] showing the toast failed: "), std::string::npos) << lines[0];
}


TEST_F(ToastDbusTest, NotifyCarriesTitleBodyIdentityCategoryAndSound) {
  auto service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service"));
  FakeNotifications fake;
  // The object is registered before the name, so that whoever finds the name also finds the
  // object.
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &fake));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

  toast({"Ann", "hello", false});
  toast({"Bob", "quiet", true});
  ASSERT_EQ(fake.calls.size(), 2u);
  // Refers into the list, which a later toast may reallocate, so it is used only before the next
  // one; the hints are copies and stay valid.
  const auto& loud = fake.calls[0];
  EXPECT_EQ(loud[0].toString(), QStringLiteral("Talvex"));
  EXPECT_EQ(loud[3].toString(), QStringLiteral("Ann"));
  EXPECT_EQ(loud[4].toString(), QStringLiteral("hello"));
  EXPECT_EQ(loud[7].toInt(), 5000);
  // The map arrives as a QDBusArgument still to be unpacked, which qdbus_cast does.
  const auto hints = qdbus_cast<QVariantMap>(loud[6]);
  EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("example.talvex.Talvex"));
  EXPECT_TRUE(hints.contains(QStringLiteral("sound-name")));
  const auto quiet = qdbus_cast<QVariantMap>(fake.calls[1][6]);
  EXPECT_TRUE(quiet.value(QStringLiteral("suppress-sound")).toBool());
  EXPECT_FALSE(quiet.contains(QStringLiteral("sound-name")));

  // A chat message's toast says what it is, for the desktop's own rules about messages.
  EXPECT_EQ(hints.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));
  EXPECT_EQ(quiet.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));

  // The program's own notice is neither a message nor sounds like one.
  toast({"Talvex", "Friends' messages wait: the disk is almost full", false, ToastKind::notice});
  ASSERT_EQ(fake.calls.size(), 3u);
  const auto& notice = fake.calls[2];
  EXPECT_EQ(notice[3].toString(), QStringLiteral("Talvex"));
  EXPECT_EQ(notice[4].toString(), QStringLiteral("Friends' messages wait: the disk is almost full"));
  const auto notice_hints = qdbus_cast<QVariantMap>(notice[6]);
  EXPECT_EQ(notice_hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("example.talvex.Talvex"));
  EXPECT_FALSE(notice_hints.contains(QStringLiteral("category")));
  EXPECT_FALSE(notice_hints.contains(QStringLiteral("sound-name")));

  fake.refuse = true;
  toast({"Ann", "refused", false});  // one warning, nothing else
  // The refused call counts once, from 3 to 4, so the toast is not sent again.
  EXPECT_EQ(fake.calls.size(), 4u);
  // Qt keeps a named connection beyond the local variable, so it is taken out by its name.
  QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

}  // namespace
}  // namespace talvex::app

// The tray item of the whole entry as a process, seen from the session bus: a private bus, a
// StatusNotifierWatcher of the test's own and an X server, as a desktop's tray host has them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "child_process.hpp"
#include "talvex/testing/session_bus.hpp"
#include "talvex/testing/temp_dir.hpp"
#include "x_server.hpp"

namespace talvex::desktop {

// Takes the items that register and says that a host shows them.
class FakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  // Qt's tray support reads this property and takes the tray as unavailable when it is false, so
  // the entry would then have no reason to register an item.
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  QStringList items() const { return items_; }

 public Q_SLOTS:
  // Reached over the bus, through the exported slots, and so only while this process handles
  // events. Each call is appended without a check for duplicates, so an item registering twice
  // would fail the count of one in the test.
  void RegisterStatusNotifierItem(const QString& service) {
    items_ << service;
    Q_EMIT StatusNotifierItemRegistered(service);
  }

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);

 private:
  QStringList items_;
};

namespace {

// Runs during static initialisation, before the tests start, and googletest takes ownership of the
// pointer.
const auto* const x_server = ::testing::AddGlobalTestEnvironment(new talvex::testing::XServer);

// Blocks for up to ten seconds. If the call fails, the first argument is no QDBusVariant, so the
// result is an invalid QVariant that reads as an empty string, and the comparison fails without a
// crash.
QVariant item_property(const QString& service, const char* name) {
  auto get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 10000);
  return reply.arguments().value(0).value<QDBusVariant>().variant();
}

TEST(TrayOnTheBus, TheItemHasTheProgramsName) {
  if (!talvex::testing::XServer::running()) GTEST_SKIP() << "no Xvfb: the offscreen platform has no tray";
  talvex::testing::TempDir home;
  ::setenv("TALVEX_DATA_DIR", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  // sessionBus() connects on first use and keeps that connection, so the bus has to be up before
  // the first call to it.
  talvex::testing::SessionBus bus;
  ASSERT_TRUE(bus.started());
  int argc = 1;
  char name[] = "tray_bus_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  FakeWatcher watcher;
  QDBusConnection session = QDBusConnection::sessionBus();
  ASSERT_TRUE(session.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                         QDBusConnection::ExportAllSignals));
  // The name is claimed after the object is registered, and both before the entry starts, so
  // whoever finds the name also finds the watcher behind it.
  ASSERT_TRUE(session.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

  talvex::testing::Child entry({TALVEX_ENTRY_PROBE});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends at the first registration or after 60 seconds; the size check below tells the two apart.
  while (watcher.items().isEmpty() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_EQ(watcher.items().size(), 1);
  const QString item = watcher.items().front();
  EXPECT_EQ(item_property(item, "Title").toString().toStdString(), "Talvex");

  // Zero means the entry handled SIGTERM and left in order.
  entry.signal(SIGTERM);
  EXPECT_EQ(entry.wait(), 0);
}

}  // namespace
}  // namespace talvex::desktop

#include "tray_bus_test.moc"

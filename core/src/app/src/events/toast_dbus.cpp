/*
 * Shows one toast through the desktop's notification service on the session bus. It opens a
 * private connection, sends a single Notify call, waits for the reply and closes the connection
 * again. Failures are only logged, so the caller learns nothing of them.
 */
#include "talvex/app/events/toast_dbus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "talvex/app/program_identity.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/log.hpp"

namespace talvex::app {

// The connection name carries the address of the request, which keeps toasts shown at the same
// time on separate connections.
void show_toast_dbus(const ToastRequest& request) {
  auto log = log::get("talvex_core::tray");
  // A bus connection of this thread's own: the toast thread has no event loop and ends soon.
  const QString name = QStringLiteral("talvex-notify-%1").arg(reinterpret_cast<quintptr>(&request));
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (!bus.isConnected()) {
      log->warn("showing the toast failed: no session bus: {}", bus.lastError().message().toStdString());
    } else {
      QVariantMap hints;
      hints.insert(QStringLiteral("desktop-entry"), qs(kDesktopEntryId));
      if (request.silent) {
        hints.insert(QStringLiteral("suppress-sound"), true);
      }
      if (request.kind == ToastKind::message) {
        hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
        if (!request.silent) hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
      }
      auto call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
          QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
      // Notify checks argument types, hence the explicit quint32 and qint32. The 0 replaces no
      // earlier toast, the empty string names no icon, the empty list offers no actions, and 5000
      // is the display time in milliseconds.
      call << qs(kProgramName) << quint32(0) << QString() << QString::fromStdString(request.title)
           << QString::fromStdString(request.body) << QStringList() << hints << qint32(5000);
      const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
      if (reply.type() == QDBusMessage::ErrorMessage) {
        log->warn("showing the toast failed: {}", reply.errorMessage().toStdString());
      }
    }
  }
  // Qt closes a connection only once no QDBusConnection refers to it, so the block above ends the
  // handle's life first.
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace talvex::app

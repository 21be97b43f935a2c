#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include "talvex/ui/app_state.hpp"

class QQmlEngine;

namespace talvex::ui::testing {

// An AppState whose every callback is recorded (name and arguments) before its handler runs; the
// root's own handlers of clear_toast and clear_message_notice keep working. QML tests reach it
// as `App`.
class RecordingAppState : public AppState {
  Q_OBJECT

 public:
  struct Call {
    QString name;
    QVariantList args;
  };

  explicit RecordingAppState(QObject* parent = nullptr);

  const std::vector<Call>& recorded() const { return calls_; }

  // Every call so far, oldest first, as {name, args} maps.
  Q_INVOKABLE QVariantList calls() const;
  Q_INVOKABLE int call_count(const QString& name) const;
  // The arguments of the latest call of `name`; empty when there was none.
  Q_INVOKABLE QVariantList last_args(const QString& name) const;
  Q_INVOKABLE void clear_calls() { calls_.clear(); }
  // Replaces the rows of one model ("contacts", "unread_chats", "chat_messages" or
  // "contact_requests") by rows given as maps of field name to value.
  Q_INVOKABLE void fill_model(const QString& model, const QVariantList& rows);
  // A `modules` x `modules` checkerboard of black and white pixels as the invite QR image.
  Q_INVOKABLE void show_invite_qr(int modules);
  // Every property to its default, every model empty, no calls recorded.
  Q_INVOKABLE void reset();

 private:
  std::vector<Call> calls_;
};

// Gives the QML tests of `engine` a fresh RecordingAppState as `App` (owned by the engine) and
// the accessibility probe as the singleton `Probe` of the module "TalvexTesting".
RecordingAppState* attach_recording_state(QQmlEngine& engine);

}  // namespace talvex::ui::testing

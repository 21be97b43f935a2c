/*
 * Stands in for the application's state in QML tests, logging the callbacks that QML makes and
 * letting tests feed in data. The constructor wraps the handlers so that each call is appended to
 * one list, which the query methods read and reset() empties. attach_recording_state() ties a new
 * instance to an engine and registers the helper types that tests import.
 */
#include "recording_app_state.hpp"

#include <QImage>
#include <QQmlEngine>

#include <algorithm>

#include "accessibility_probe.hpp"
#include "frame_probe.hpp"
#include "process_clock.hpp"
#include "process_memory.hpp"

namespace talvex::ui::testing {

RecordingAppState::RecordingAppState(QObject* parent) : AppState(parent) {
  // The recorder captures `this`, so it must not be called after this object is gone.
  install_recorders(handlers(), [this](const char* name, const QVariantList& args) {
    calls_.push_back({QString::fromLatin1(name), args});
  });
}

QVariantList RecordingAppState::calls() const {
  QVariantList out;
  for (const auto& call : calls_) {
    out.push_back(QVariantMap{{QStringLiteral("name"), call.name}, {QStringLiteral("args"), call.args}});
  }
  return out;
}

int RecordingAppState::call_count(const QString& name) const {
  // Names are matched exactly, including case; an unknown name counts as 0.
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.name == name; }));
}

QVariantList RecordingAppState::last_args(const QString& name) const {
  // Searches from the newest call back, so the first match is the latest. An empty result can also
  // mean that the call had no arguments; call_count() tells the two apart.
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->name == name) return it->args;
  }
  return {};
}

namespace {

template <class Row>
std::vector<Row> rows_from(const QVariantList& values) {
  std::vector<Row> rows;
  // Each Row type supplies its own from_map; a value that is not a map arrives there as an empty
  // one.
  for (const auto& value : values) rows.push_back(Row::from_map(value.toMap()));
  return rows;
}

}  // namespace

// The name picks the row type as well as the model: both contact lists take ContactItem rows. An
// unknown name changes nothing and only logs a warning.
void RecordingAppState::fill_model(const QString& model, const QVariantList& rows) {
  if (model == QLatin1String("contacts")) contacts_model().set_rows(rows_from<ContactItem>(rows));
  else if (model == QLatin1String("unread_chats")) unread_chats_model().set_rows(rows_from<ContactItem>(rows));
  else if (model == QLatin1String("chat_messages")) chat_messages_model().set_rows(rows_from<MessageItem>(rows));
  else if (model == QLatin1String("contact_requests")) contact_requests_model().set_rows(rows_from<RequestItem>(rows));
  else qWarning("fill_model: no model named %s", qPrintable(model));
}

void RecordingAppState::show_invite_qr(int modules) {
  QImage image(modules, modules, QImage::Format_RGB32);
  for (int y = 0; y < modules; ++y) {
    // Pixels with an even x + y are white: (0,0) is white, (1,0) and (0,1) are black, and (1,1) is
    // white again.
    for (int x = 0; x < modules; ++x) image.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  }
  set_invite_qr(image);
}

void RecordingAppState::reset() {
  reset_properties();
  set_invite_qr(QImage());
  contacts_model().set_rows({});
  chat_messages_model().set_rows({});
  contact_requests_model().set_rows({});
  unread_chats_model().set_rows({});
  // Cleared last, so that calls QML makes in response to the resets above do not remain in the
  // list.
  calls_.clear();
}

RecordingAppState* attach_recording_state(QQmlEngine& engine) {
  // The engine is the parent and deletes the state with itself, so callers must not delete the
  // returned pointer.
  auto* state = new RecordingAppState(&engine);
  state->attach(engine);
  // A static local runs its registration once per process, although this function runs for every
  // engine. The factory is called by each engine that uses the singleton, so engines do not share
  // an instance.
  static const int probe_type = qmlRegisterSingletonType<AccessibilityProbe>(
      "TalvexTesting", 1, 0, "Probe", [](QQmlEngine*, QJSEngine*) -> QObject* { return new AccessibilityProbe; });
  Q_UNUSED(probe_type);
  static const int clock_type = qmlRegisterSingletonType<ProcessClock>(
      "TalvexTesting", 1, 0, "Clock", [](QQmlEngine*, QJSEngine*) -> QObject* { return new ProcessClock; });
  Q_UNUSED(clock_type);
  static const int memory_type = qmlRegisterSingletonType<ProcessMemory>(
      "TalvexTesting", 1, 0, "Memory", [](QQmlEngine*, QJSEngine*) -> QObject* { return new ProcessMemory; });
  Q_UNUSED(memory_type);
  // Registered as an ordinary type, not a singleton, because each probe keeps the window and
  // progress of its own measurement.
  static const int frames_type = qmlRegisterType<FrameProbe>("TalvexTesting", 1, 0, "FrameProbe");
  Q_UNUSED(frames_type);
  return state;
}

}  // namespace talvex::ui::testing

#include "talvex/ui/main_screen_warm_up.hpp"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQmlProperty>
#include <QTimer>

#include <functional>
#include <memory>

#include "talvex/ui/app_state.hpp"

namespace talvex::ui {
namespace {

// The names of the loaded parts files under the engine, which mark each warm-up as begun.
constexpr const char* kScreenPartsLoad = "talvex_main_screen_parts";
constexpr const char* kPanelPartsLoad = "talvex_notifications_panel_parts";

// Whether the parts still help: false ends the warm-up.
using StillHelps = std::function<bool()>;

QObject* main_slot(QObject* window) {
  return window->findChild<QObject*>(QStringLiteral("screen_slot_%1").arg(static_cast<int>(AppScreen::Main)));
}

// The slot has started building the screen, or holds it: the warm-up would only compete with it.
bool screen_started(QObject* slot) { return slot->property("active").toBool(); }

void create_part(QPointer<QObject> parts, int index, const StillHelps& still_helps) {
  if (!parts) return;
  QQmlListReference list(parts, "parts");
  if (!still_helps() || index >= list.count()) {
    delete parts;
    return;
  }
  if (auto* component = qobject_cast<QQmlComponent*>(list.at(index))) delete component->create();
  // A timer rather than a posted call, so that timers due meanwhile run between two parts.
  QTimer::singleShot(1, Qt::PreciseTimer, parts,
                     [parts, index, still_helps] { create_part(parts, index + 1, still_helps); });
}

void start_parts(QQmlComponent& component, const StillHelps& still_helps) {
  if (!component.isReady()) {
    for (const auto& error : component.errors()) qWarning("parts to warm up: %s", qPrintable(error.toString()));
    return;
  }
  QPointer<QObject> parts = component.create();
  QTimer::singleShot(0, parts, [parts, still_helps] { create_part(parts, 0, still_helps); });
}

// Loads the parts file at `url` once per engine and makes its parts while `still_helps`
// holds, which the slot's going also ends: the engine may be being taken down with the window.
void warm_up_parts(QQmlEngine& engine, const QUrl& url, const char* name, QObject* slot, StillHelps still_helps) {
  if (engine.findChild<QQmlComponent*>(QLatin1String(name), Qt::FindDirectChildrenOnly)) return;
  // Kept as long as the engine, as the screen's load is: the parts' types stay cached.
  auto* component = new QQmlComponent(&engine, url, QQmlComponent::Asynchronous, &engine);
  component->setObjectName(QLatin1String(name));
  QPointer<QObject> guarded_slot = slot;
  StillHelps go_on = [guarded_slot, still_helps = std::move(still_helps)] { return guarded_slot && still_helps(); };
  if (component->isLoading()) {
    QObject::connect(component, &QQmlComponent::statusChanged, component, [component, go_on] {
      if (!component->isLoading() && go_on()) start_parts(*component, go_on);
    });
  } else if (go_on()) {
    start_parts(*component, go_on);
  }
}

// The panel's parts once the main screen is settled, while it stays.
void warm_up_panel_when_settled(QQmlEngine& engine, const QUrl& url, QObject* slot) {
  // Each change of the slot's state starts the timer, whose timeout checks it in the next turn.
  auto* timer = new QTimer(slot);
  timer->setSingleShot(true);
  timer->setInterval(0);
  QPointer<QQmlEngine> guarded_engine = &engine;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, guarded_engine, url, slot] {
    if (!guarded_engine || !screen_started(slot) || !slot->property("settled").toBool()) return;
    timer->deleteLater();
    warm_up_parts(*guarded_engine, url, kPanelPartsLoad, slot, [slot] { return screen_started(slot); });
  });
  // A slot that shows its screen at once is settled from the start: its activation tells.
  QQmlProperty(slot, QStringLiteral("settled")).connectNotifySignal(timer, SLOT(start()));
  QQmlProperty(slot, QStringLiteral("active")).connectNotifySignal(timer, SLOT(start()));
}

}  // namespace

void warm_up_main_screen(QObject* window) {
  if (window == nullptr) return;
  // From the next turn, as start_loading_screen's loads, so that the loads queue in the order asked.
  QMetaObject::invokeMethod(
      window,
      [window] {
        QObject* slot = main_slot(window);
        QQmlContext* context = slot ? qmlContext(slot) : nullptr;
        if (context == nullptr || screen_started(slot)) return;
        QQmlEngine* engine = context->engine();
        // The parts files lie beside the screens' own.
        const QUrl screen_url = context->resolvedUrl(slot->property("source").toUrl());
        auto beside_screen = [&](const char* path) { return screen_url.resolved(QUrl(QLatin1String(path))); };
        if (!engine->findChild<QQmlComponent*>(QLatin1String(kScreenPartsLoad), Qt::FindDirectChildrenOnly)) {
          warm_up_panel_when_settled(*engine, beside_screen("../notifications/NotificationsPanelParts.qml"), slot);
        }
        warm_up_parts(*engine, beside_screen("MainScreenParts.qml"), kScreenPartsLoad, slot,
                      [slot] { return !screen_started(slot); });
      },
      Qt::QueuedConnection);
}

}  // namespace talvex::ui

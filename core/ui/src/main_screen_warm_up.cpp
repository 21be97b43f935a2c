#include "talvex/ui/main_screen_warm_up.hpp"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QTimer>

#include "talvex/ui/app_state.hpp"

namespace talvex::ui {
namespace {

// The name of the loaded parts file under the engine, which marks the warm-up as done.
constexpr const char* kPartsLoad = "talvex_main_screen_parts";

QObject* main_slot(QObject* window) {
  return window->findChild<QObject*>(QStringLiteral("screen_slot_%1").arg(static_cast<int>(AppScreen::Main)));
}

// The slot has started building the screen, or holds it: the warm-up would only compete with it.
bool screen_started(QObject* slot) { return slot->property("active").toBool(); }

void create_part(QPointer<QObject> parts, QPointer<QObject> slot, int index) {
  if (!parts) return;
  QQmlListReference list(parts, "parts");
  if (!slot || screen_started(slot) || index >= list.count()) {
    delete parts;
    return;
  }
  if (auto* component = qobject_cast<QQmlComponent*>(list.at(index))) delete component->create();
  // A timer rather than a posted call, so that timers due meanwhile run between two parts.
  QTimer::singleShot(1, Qt::PreciseTimer, parts, [parts, slot, index] { create_part(parts, slot, index + 1); });
}

void start_parts(QQmlComponent& component, QPointer<QObject> slot) {
  // The window went first: the engine is being taken down, and creating in it would crash.
  if (!slot) return;
  if (!component.isReady()) {
    for (const auto& error : component.errors()) qWarning("main screen parts: %s", qPrintable(error.toString()));
    return;
  }
  QPointer<QObject> parts = component.create();
  QTimer::singleShot(0, parts, [parts, slot] { create_part(parts, slot, 0); });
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
        if (engine->findChild<QQmlComponent*>(QLatin1String(kPartsLoad), Qt::FindDirectChildrenOnly)) return;
        // The parts file lies beside the screen's own.
        const QUrl url = context->resolvedUrl(slot->property("source").toUrl()).resolved(QUrl(QStringLiteral("MainScreenParts.qml")));
        // Kept as long as the engine, as the screen's load is: the parts' types stay cached.
        auto* component = new QQmlComponent(engine, url, QQmlComponent::Asynchronous, engine);
        component->setObjectName(QLatin1String(kPartsLoad));
        QPointer<QObject> guarded_slot = slot;
        if (component->isLoading()) {
          QObject::connect(component, &QQmlComponent::statusChanged, component, [component, guarded_slot] {
            if (!component->isLoading()) start_parts(*component, guarded_slot);
          });
        } else {
          start_parts(*component, guarded_slot);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace talvex::ui

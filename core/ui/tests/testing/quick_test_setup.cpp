/*
 * Qt Quick Test calls these slots by name: the first once the application exists, the second for
 * each QML engine.
 */
#include "quick_test_setup.hpp"

#include <QAccessible>
#include <QQmlEngine>

#include "recording_app_state.hpp"
#include "talvex/ui/accessibility.hpp"
#include "talvex/ui/root_window.hpp"

namespace talvex::ui::testing {

void QuickTestSetup::applicationAvailable() {
  prepare_gui();
  QAccessible::setActive(true);
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine* engine) {
  attach_recording_state(*engine);
  install_accessibility_rules();
}

}  // namespace talvex::ui::testing

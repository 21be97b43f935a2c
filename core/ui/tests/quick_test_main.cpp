// Runs the QML test cases of qml/ against a recording AppState.
#include <QAccessible>
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "recording_app_state.hpp"
#include "talvex/ui/root_window.hpp"

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    talvex::ui::prepare_gui();
    QAccessible::setActive(true);
  }
  void qmlEngineAvailable(QQmlEngine* engine) { talvex::ui::testing::attach_recording_state(*engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(ui_qml, Setup)

#include "quick_test_main.moc"

#pragma once

#include <QObject>

class QQmlEngine;

namespace talvex::ui::testing {

// Qt Quick Test set-up: the program's GUI preparation with accessibility on, and a fresh
// recording AppState as `App` for every test file's engine.
class QuickTestSetup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable();
  void qmlEngineAvailable(QQmlEngine* engine);
};

}  // namespace talvex::ui::testing

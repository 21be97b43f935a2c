#pragma once

#include <QObject>

namespace talvex::ui::testing {

// The processor time this process has used, for benchmarks that run beside other work on a
// shared machine: it counts the layout and drawing a test waits for, not the time others take.
class ProcessClock : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Milliseconds of processor time used so far, by all of the process's threads.
  Q_INVOKABLE double cpu_ms() const;
};

}  // namespace talvex::ui::testing

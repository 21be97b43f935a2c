#pragma once

#include <QObject>

namespace talvex::ui::testing {

// The memory this process holds, for tests that check what a screen gives back.
class ProcessMemory : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The resident set in MiB, as the system counts it (/proc/self/statm).
  Q_INVOKABLE double resident_mib() const;
};

}  // namespace talvex::ui::testing

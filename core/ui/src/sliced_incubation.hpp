#pragma once

#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

namespace talvex::ui {

// Builds what loaders and views create asynchronously in slices of a few milliseconds from the
// event loop, whatever loop draws the window. Qt's controller for a window gives the basic and
// software loops slices of two thirds of a frame, which with the frame's own work pass a frame.
class SlicedIncubation : public QObject, public QQmlIncubationController {
 public:
  explicit SlicedIncubation(QObject* parent);

 protected:
  void incubatingObjectCountChanged(int count) override;

 private:
  QTimer timer_;
};

}  // namespace talvex::ui

#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <atomic>

class QQuickItem;

namespace talvex::ui::testing {

// Whether the window has drawn what its scene held at `start`: a frame synchronized after that
// call has been swapped. A frame already on its way when `start` ran does not count.
class FrameProbe : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  Q_INVOKABLE void start(QQuickItem* item);
  Q_INVOKABLE bool drawn() const { return drawn_; }

 private:
  QPointer<QQuickWindow> window_;
  // Set on the render thread, read on this one.
  std::atomic<bool> armed_ = false;
  std::atomic<bool> synchronized_ = false;
  std::atomic<bool> drawn_ = false;
};

}  // namespace talvex::ui::testing

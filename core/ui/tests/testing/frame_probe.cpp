#include "frame_probe.hpp"

#include <QQuickItem>

namespace talvex::ui::testing {

void FrameProbe::start(QQuickItem* item) {
  QQuickWindow* window = item ? item->window() : nullptr;
  // While this thread runs, the render thread can be drawing an earlier frame but not
  // synchronizing one.
  synchronized_ = false;
  drawn_ = false;
  armed_ = true;
  if (window == window_) return;
  if (window_) window_->disconnect(this);
  window_ = window;
  if (!window) return;
  connect(window, &QQuickWindow::afterSynchronizing, this, [this] {
    if (armed_) synchronized_ = true;
  }, Qt::DirectConnection);
  connect(window, &QQuickWindow::frameSwapped, this, [this] {
    if (synchronized_) drawn_ = true;
  }, Qt::DirectConnection);
}

}  // namespace talvex::ui::testing

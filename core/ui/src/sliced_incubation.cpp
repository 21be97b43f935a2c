#include "sliced_incubation.hpp"

namespace talvex::ui {
namespace {

// A quarter of a frame at 60 Hz: the rest is the frame's own.
constexpr int kSliceMs = 4;

}  // namespace

SlicedIncubation::SlicedIncubation(QObject* parent) : QObject(parent) {
  // A timer rather than a posted call: input, timers and frames due meanwhile run between slices.
  timer_.setInterval(1);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    incubateFor(kSliceMs);
    if (incubatingObjectCount() == 0) timer_.stop();
  });
}

void SlicedIncubation::incubatingObjectCountChanged(int count) {
  if (count > 0 && !timer_.isActive()) timer_.start();
}

}  // namespace talvex::ui

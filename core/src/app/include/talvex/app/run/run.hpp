#pragma once
// The core's start-up sequence: diagnostics, the store, the async runtime, the main window
// and its first screen, the boot watchdog, the shared state and the handlers; then the UI
// event loop and an orderly teardown. Runs on the main thread, which becomes the UI thread.
#include <functional>

#include "talvex/error.hpp"

namespace talvex::app {

// What the desktop entry made before the core starts.
struct RunEnvironment {
  // Whether a tray icon can bring a hidden window back; without one, closing the window quits.
  bool tray_available = true;
  // Called on the UI thread once the store is open: at start, or when a wait for it ends.
  std::function<void()> store_opened;
};

// Needs the QApplication of the desktop entry. Returns when the event loop has ended, or with
// an error whose outermost phrase names the step that failed ("open db", "build async
// runtime", "create root window", "run event loop"). A rollback of a crashed update ends the
// process from here instead.
Result<void> run(const RunEnvironment& environment = {});

}  // namespace talvex::app

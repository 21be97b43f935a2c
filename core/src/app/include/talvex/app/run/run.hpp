#pragma once
// The core's start-up sequence: diagnostics, the store, the async runtime, the main window
// and its first screen, the boot watchdog, the shared state and the handlers; then the UI
// event loop and an orderly teardown. Runs on the main thread, which becomes the UI thread.
#include "talvex/error.hpp"

namespace talvex::app {

// Needs the QApplication of the desktop entry. Returns when the event loop has ended, or with
// an error whose outermost phrase names the step that failed ("open db", "build async
// runtime", "create root window", "run event loop"). A rollback of a crashed update ends the
// process from here instead.
Result<void> run();

}  // namespace talvex::app

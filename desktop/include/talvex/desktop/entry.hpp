#pragma once
// The process entry of talvex-desktop up to the core: the invite link of the command line,
// one instance per data directory, desktop registration, the invite listener, the tray and
// the shortcut fix; then the core's start-up sequence, whose result ends the process.
#include <functional>

#include "talvex/app/run/run.hpp"
#include "talvex/error.hpp"

namespace talvex::desktop {

// `run` is the core's start-up sequence: it finds the QApplication made here, learns whether a
// tray icon was built and what to call once its store is open, runs the event loop and returns
// when it has ended. Returns the exit status: 0 after a successful run or when another instance
// runs; 1, with "Error: " and the error on standard error, otherwise.
int desktop_main(int& argc, char** argv, const std::function<Result<void>(const app::RunEnvironment&)>& run);

// SIGTERM and SIGINT end the event loop the way Quit does.
void quit_on_termination_signals();

}  // namespace talvex::desktop

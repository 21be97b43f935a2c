// talvex-desktop: the desktop entry, then the core's start-up sequence.
#include "talvex/app/run/run.hpp"
#include "talvex/desktop/entry.hpp"

int main(int argc, char** argv) {
  return talvex::desktop::desktop_main(argc, argv,
                                       [](bool tray_available) { return talvex::app::run({tray_available}); });
}

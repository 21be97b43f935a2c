// talvex-desktop: the desktop entry, then the core's start-up sequence.
#include <malloc.h>

#include "talvex/app/run/run.hpp"
#include "talvex/desktop/entry.hpp"

int main(int argc, char** argv) {
  // Each of the many threads (toolkit, renderer, runtime) would get a malloc arena of its own;
  // two shared ones keep far fewer idle pages resident.
  mallopt(M_ARENA_MAX, 2);
  return talvex::desktop::desktop_main(argc, argv,
                                       [](bool tray_available) { return talvex::app::run({tray_available}); });
}

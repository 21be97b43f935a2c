// talvex-desktop: the desktop entry, then the core's start-up sequence.
#include <malloc.h>

#include "talvex/app/run/run.hpp"
#include "talvex/desktop/entry.hpp"

int main(int argc, char** argv) {
  // Each of the many threads (toolkit, renderer, runtime) would get a malloc arena of its own.
  // One shared arena: with two, the start-up's freed memory stayed resident in whichever arena
  // a thread happened to get, 1-2 MB more at the first paint and at times 8 MB.
  mallopt(M_ARENA_MAX, 1);
  return talvex::desktop::desktop_main(argc, argv,
                                       [](bool tray_available) { return talvex::app::run({tray_available}); });
}

// talvex-desktop: the desktop entry, then the core's start-up sequence.
#include "talvex/app/run/run.hpp"
#include "talvex/desktop/entry.hpp"
#include "talvex/malloc_arenas.hpp"

int main(int argc, char** argv) {
  talvex::use_one_malloc_arena();
  return talvex::desktop::desktop_main(
      argc, argv, [](const talvex::app::RunEnvironment& environment) { return talvex::app::run(environment); });
}

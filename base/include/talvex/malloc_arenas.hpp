#pragma once

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstddef>

#include "talvex/sanitizers.hpp"

namespace talvex {

// One malloc arena for the whole process; first thing in main, before any thread starts. Each
// of the many threads (toolkit, renderer, runtime) would otherwise get an arena of its own, and
// what a thread's arena frees stays resident: malloc_trim gives back the free top of the main
// arena only, and glibc raises its trim threshold after large frees. With two arenas the
// start-up's freed memory stayed in whichever arena a thread happened to get (1-2 MB more at the
// first paint, at times 8 MB), and the drawing buffers of a long draft, freed on the render
// thread, stayed after the composer gave them back (10 MB and more).
inline void use_one_malloc_arena() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

// The heap's free pages back to the system, which glibc would otherwise keep. It holds the
// arena's lock meanwhile: every thread that allocates waits. Not under a sanitizer: its own
// allocator holds the heap, glibc's is never started, and two first trims at once race glibc's
// start of it (a crash in malloc_trim, or at the threads' exit).
inline void give_back_free_memory() {
#if defined(__GLIBC__) && !TALVEX_UNDER_SANITIZER
  malloc_trim(0);
#endif
}

// The bytes malloc has handed out and not had back, from every arena and in mappings of their
// own; 0 where glibc's malloc is not the one in use. It takes each arena's lock in turn and
// walks its lists of free chunks, without touching them.
inline std::size_t heap_in_use_bytes() {
#if defined(__GLIBC__) && !TALVEX_UNDER_SANITIZER
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

}  // namespace talvex

#pragma once
// TALVEX_UNDER_SANITIZER is 1 in a build with AddressSanitizer or ThreadSanitizer: they bring
// their own allocator and shadow memory, and make every step several times slower, unevenly.
#include "talvex/thread_sanitizer.hpp"

#if TALVEX_THREAD_SANITIZER || defined(__SANITIZE_ADDRESS__)
#define TALVEX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVEX_UNDER_SANITIZER 1
#endif
#endif
#ifndef TALVEX_UNDER_SANITIZER
#define TALVEX_UNDER_SANITIZER 0
#endif

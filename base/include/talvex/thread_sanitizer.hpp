#pragma once
// TALVEX_THREAD_SANITIZER is 1 in a build with ThreadSanitizer: the few hand-offs that pass
// through code the tool does not see (Qt's event queue) show it their order there.
#if defined(__SANITIZE_THREAD__)
#define TALVEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALVEX_THREAD_SANITIZER 1
#endif
#endif
#ifndef TALVEX_THREAD_SANITIZER
#define TALVEX_THREAD_SANITIZER 0
#endif

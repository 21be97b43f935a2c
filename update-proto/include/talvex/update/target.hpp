#pragma once
// The platform name that a manifest's `target_triple` must carry for this build.
#include <string_view>

namespace talvex::update {

#if defined(__x86_64__)
#define TALVEX_UPDATE_ARCH "x86_64"
#elif defined(__aarch64__)
#define TALVEX_UPDATE_ARCH "aarch64"
#elif defined(__i386__)
#define TALVEX_UPDATE_ARCH "i686"
#elif defined(__riscv) && __riscv_xlen == 64
#define TALVEX_UPDATE_ARCH "riscv64gc"
#else
#error "unknown architecture: add its target triple"
#endif

#if defined(__linux__) && defined(__GLIBC__)
inline constexpr std::string_view kOwnTargetTriple = TALVEX_UPDATE_ARCH "-unknown-linux-gnu";
#else
#error "unknown platform: add its target triple"
#endif

#undef TALVEX_UPDATE_ARCH

}  // namespace talvex::update

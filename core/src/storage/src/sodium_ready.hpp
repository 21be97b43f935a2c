#pragma once
#include <sodium.h>

#include <cstdlib>

namespace talvex::storage {

// libsodium must be initialised once before its random source is used; the call is cheap
// and safe to repeat from any thread. Without a working random source nothing secret can
// be made, so that case ends the process rather than seal under a predictable nonce.
inline void sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

}  // namespace talvex::storage

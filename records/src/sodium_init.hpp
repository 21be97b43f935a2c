#pragma once

namespace talvex::records {

// Initialises libsodium once; every entry point that draws randomness or picks an
// implementation calls it first.
void ensure_sodium();

}  // namespace talvex::records

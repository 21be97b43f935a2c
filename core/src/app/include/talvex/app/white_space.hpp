#pragma once
// The controller checks and trims texts from outside with the codec's one UTF-8 rule; the
// names are brought in here so the controller's code reads them unqualified.
#include "talvex/codec/utf8.hpp"

namespace talvex::app {

using codec::trim_white_space;
using codec::utf8_lossy;
using codec::valid_utf8;

}  // namespace talvex::app

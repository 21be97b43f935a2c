#pragma once
#include <string_view>

namespace talvex::app {

// The program's own version, as shown in About and announced to peers.
inline constexpr std::string_view kAppVersion = "0.2.13";

}  // namespace talvex::app

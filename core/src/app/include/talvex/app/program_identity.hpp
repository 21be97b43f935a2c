#pragma once
// How the desktop knows the program: the id of the desktop entry it installs (the entry's file
// name without ".desktop", also the name of its icon and its notifications' identity), and the
// name it shows for itself.
#include <string_view>

namespace talvex::app {

inline constexpr std::string_view kDesktopEntryId = "example.talvex.Talvex";
inline constexpr std::string_view kProgramName = "Talvex";

}  // namespace talvex::app

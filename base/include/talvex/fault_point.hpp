#pragma once
// A seam for the tests that kill a program in the middle of its file work. The programs as
// built for use link a fault point that does nothing (talvex_no_fault_points); the test
// variants link the one (talvex_fault_points) that kills the process with SIGKILL just before
// the step that the environment variable TALVEX_FAULT_AT names, as a power cut or `kill -9`
// would end it.
#include <string_view>

namespace talvex {

void fault_point(std::string_view step);

}  // namespace talvex

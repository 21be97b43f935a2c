/*
 * Ignores the step and never reads the environment.
 */
#include "talvex/fault_point.hpp"

namespace talvex {

void fault_point(std::string_view) {}

}  // namespace talvex

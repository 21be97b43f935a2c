#pragma once
// The UI thread's share for the network's work in one turn of its loop: a quarter of a 16 ms
// frame, so that what else waits (input, the drawing of a frame) goes between two slices.
#include <chrono>

namespace talvex::app {

inline constexpr std::chrono::milliseconds kUiSlice{4};

}  // namespace talvex::app

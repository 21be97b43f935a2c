#pragma once
// Preparing the main window between its creation and the event loop: the narrow-layout
// switch, the saved position and size, and the empty list models it starts with.
#include <QWindow>

#include <optional>

#include "talvex/storage/settings.hpp"
#include "talvex/storage/sqlite.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

inline constexpr const char* kForceMobileVar = "TALVEX_FORCE_MOBILE";

// Sizes and places outside these (physical pixels, inclusive) are not applied.
inline constexpr std::uint32_t kMinWindowWidth = 320;
inline constexpr std::uint32_t kMinWindowHeight = 240;
inline constexpr std::uint32_t kMaxWindowSide = 16384;
inline constexpr std::int32_t kMinWindowPos = -8191;
inline constexpr std::int32_t kMaxWindowPos = 32767;

// True exactly when TALVEX_FORCE_MOBILE is "1".
bool force_mobile_from_env();

// Size and place of a saved state in physical pixels: the size only when both sides are in
// range, the place when both coordinates are, else the top-left corner of the screen.
void apply_window_state(QWindow& window, const storage::WindowState& state);

// Reads the saved state and applies it; nothing stored (or nothing that parses) leaves the
// window as the toolkit made it, and a failed read only logs a warning.
void apply_saved_window_state(QWindow& window, storage::Connection& db);

// New empty `contacts`, `contact_requests` and `chat_messages` models, in this order.
void give_empty_models(ui::AppState& state);

}  // namespace talvex::app

/*
 * Prepares a window before use: it reads the mobile override from the environment, restores the
 * stored size and place, and fills the UI state with empty models. Size and place are checked
 * separately, in physical pixels, and converted afterwards.
 */
#include "talvex/app/run/window_setup.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "talvex/log.hpp"

namespace talvex::app {
namespace {

// The toolkit places and sizes in device-independent pixels; the stored state is physical.
int to_logical(double physical, double ratio) { return static_cast<int>(std::lround(physical / ratio)); }

}  // namespace

bool force_mobile_from_env() {
  const char* value = std::getenv(kForceMobileVar);
  // Unset, empty or "true" all count as off.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void apply_window_state(QWindow& window, const storage::WindowState& state) {
  // A ratio of 0 or less would break the division in to_logical.
  const double ratio = window.devicePixelRatio() > 0 ? window.devicePixelRatio() : 1.0;
  const bool size_ok = state.width >= kMinWindowWidth && state.width <= kMaxWindowSide &&
                       state.height >= kMinWindowHeight && state.height <= kMaxWindowSide;
  if (size_ok) {
    // At ratio 1.5 a stored width of 1200 becomes 800. A size out of range leaves the window's
    // current one.
    window.resize(to_logical(state.width, ratio), to_logical(state.height, ratio));
  }
  const bool place_ok = state.x >= kMinWindowPos && state.x <= kMaxWindowPos && state.y >= kMinWindowPos &&
                        state.y <= kMaxWindowPos;
  if (place_ok) {
    window.setPosition(to_logical(state.x, ratio), to_logical(state.y, ratio));
  } else {
    window.setPosition(0, 0);
  }
}

void apply_saved_window_state(QWindow& window, storage::Connection& db) {
  auto saved = storage::load_window_state(db);
  if (!saved) {
    log::get("talvex_core")->warn("read window state: {}", saved.error().full());
    return;
  }
  // A read that succeeds may still hold no state.
  if (*saved) apply_window_state(window, **saved);
}

void give_empty_models(ui::AppState& state) {
  state.set_contacts(std::make_unique<ui::ContactModel>());
  state.set_contact_requests(std::make_unique<ui::RequestModel>());
  state.set_chat_messages(std::make_unique<ui::MessageModel>());
}

}  // namespace talvex::app

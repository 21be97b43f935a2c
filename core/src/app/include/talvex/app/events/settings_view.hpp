#pragma once
// Settings the controller keeps for the window: the draft of the open conversation, whether
// closing hides to the tray, the window's geometry and the values of the updates dialog.
#include <cstdint>
#include <optional>
#include <string>

#include <QWindow>

#include "talvex/app/shared_state.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// Saves `draft_text` for the open conversation, sealed under the at-rest key like a message
// body; a blank draft, no open conversation or a locked store saves nothing.
void persist_setting(ui::AppState& window, SharedState& shared);

// The saved draft of the conversation with `peer`; none when there is none or the store is
// locked. A draft saved in clear by an older version is returned as it is; a sealed one that
// does not open (sealed under an earlier key) comes back empty, never as its sealed text.
std::optional<std::string> read_draft(SharedState& shared, const EndpointId& peer);
// The draft a settings value holds, opened as read_draft() opens it; none while locked.
std::optional<std::string> open_draft(SharedState& shared, const std::string& stored);

// The settings key of a conversation's draft.
std::string draft_key(const EndpointId& peer);

// `draft` sealed under the at-rest key, as a draft's settings value; none while the store is
// locked or when sealing fails (logged).
std::optional<std::string> seal_draft(SharedState& shared, const std::string& draft);

// Whether closing the window hides it: the setting "close_to_tray" is not "0", and a tray
// exists to bring the window back (without one, closing quits).
bool close_to_tray_enabled(const Shared<storage::Connection>& db, bool tray_available);

// Position and size in physical pixels.
storage::WindowState window_geometry(const QWindow& window);

// `current_version`, `latest_version_label`, `last_checked_label`, `release_channel`.
void update_settings_view(ui::AppState& window, const Shared<storage::Connection>& db);

// The last-checked label of a stored "update_last_checked" value at Unix second `now`.
std::string last_checked_label(const std::optional<std::string>& stored, std::int64_t now);

}  // namespace talvex::app

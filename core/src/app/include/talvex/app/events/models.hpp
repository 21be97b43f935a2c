#pragma once
// The rows of the root window's lists and the display helpers they use; the lists
// themselves change through ModelUpdates.
#include <cstdint>
#include <optional>
#include <string>

#include <QString>

#include "talvex/app/shared_state.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// `chat_open`: a conversation is open and its peer is connected.
void refresh_chat_presence(ui::AppState& window, SharedState& shared);

ui::MessageItem message_row(const storage::StoredMessage& message, const QString& own_name,
                            const QString& peer_name, bool first_unread);

// Local time: "%H:%M" today, "%d.%m %H:%M" this year, "%d.%m.%Y %H:%M" otherwise; empty for
// an instant the calendar cannot place.
std::string format_time_label(std::int64_t ms_since_epoch);
// The same against a given local "now" (Unix milliseconds), for callers that hold one.
std::string format_time_label(std::int64_t ms_since_epoch, std::int64_t now_ms);

std::string display_name_or_fallback(const std::optional<std::string>& name,
                                     const std::optional<std::string>& fallback);

// The friend's display name; none for a stranger or an empty name without username.
std::optional<std::string> friend_display_name(SharedState& shared, const EndpointId& peer);

// The first character of a display name upper-cased (one to three characters), "?" for an
// empty name.
QString avatar_initial(const QString& name);

// Avatar colour 0 to 4 of an endpoint id text (FNV-1a, 32 bits, modulo 5).
int color_index(std::string_view text);

// Rows of the UI-debug mode.
ui::ContactItem demo_contact_row(const QString& name, const QString& preview, bool online,
                                 int unread);
ui::MessageItem demo_message_row(bool is_self, const QString& sender, const QString& body);

}  // namespace talvex::app

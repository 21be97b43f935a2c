/*
 * Turns stored messages, friends' names and timestamps into the strings and row structs that the
 * Qt window shows. The time labels go through one helper that converts whole seconds to local
 * time, and message rows build on those labels. Names pass through one rule that trims them and
 * picks a fallback. Two functions read SharedState, one for a friend's stored name and one for
 * whether the open chat's peer is connected. The demo builders fill the same row types with
 * made-up values.
 */
#include "talvex/app/events/models.hpp"

#include <ctime>
#include <utility>
#include <vector>

#include "talvex/app/qt_text.hpp"
#include "talvex/app/text_shortening.hpp"
#include "talvex/app/white_space.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/friends.hpp"

namespace talvex::app {
namespace {

// Five minutes; a delay of exactly 300000 ms does not yet count as late.
constexpr std::int64_t kLateAfterMs = 300000;

// Plain division rounds toward zero, which would move times before 1970 forward: -1 / 1000 gives
// 0, and the correction makes it -1. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Local broken-down time of whole Unix seconds; none when the platform cannot place it.
std::optional<std::tm> local_tm(std::int64_t secs) {
  const auto t = static_cast<std::time_t>(secs);
  // Where time_t is narrower than 64 bits the cast can change the value, so it is converted back
  // and compared.
  if (static_cast<std::int64_t>(t) != secs) return std::nullopt;
  std::tm out{};
  if (localtime_r(&t, &out) == nullptr) return std::nullopt;
  return out;
}

}  // namespace

std::string format_time_label(std::int64_t ms_since_epoch, std::int64_t now_ms) {
  const auto when = local_tm(floor_div(ms_since_epoch, 1000));
  const auto now = local_tm(floor_div(now_ms, 1000));
  if (!when || !now) return {};
  const char* format = "%d.%m.%Y %H:%M";
  // tm_yday is compared only inside the same year, since the same day number comes round every
  // year. Both times are local, so the label changes form at local midnight.
  if (when->tm_year == now->tm_year) {
    format = when->tm_yday == now->tm_yday ? "%H:%M" : "%d.%m %H:%M";
  }
  char buffer[64];
  const auto n = std::strftime(buffer, sizeof buffer, format, &*when);
  return std::string(buffer, n);
}

std::string format_time_label(std::int64_t ms_since_epoch) {
  return format_time_label(ms_since_epoch, storage::unix_millis());
}

// A name that is blank or exactly "me" after trimming counts as missing. The comparison is
// case-sensitive and does not apply to the fallback. With neither usable, the result is empty.
std::string display_name_or_fallback(const std::optional<std::string>& name,
                                     const std::optional<std::string>& fallback) {
  if (name) {
    auto trimmed = trim_white_space(*name);
    if (!trimmed.empty() && trimmed != "me") return std::string(trimmed);
  }
  if (fallback) {
    auto text = trim_white_space(*fallback);
    while (!text.empty() && text.front() == '@') text.remove_prefix(1);
    // Trimmed again because removing the signs can expose spaces: "@ ann" leaves " ann" at this
    // point.
    return std::string(trim_white_space(text));
  }
  return {};
}

// A failed read, an unknown peer and a friend without a usable name all give nullopt, so callers
// cannot tell them apart.
std::optional<std::string> friend_display_name(SharedState& shared, const EndpointId& peer) {
  auto stored = shared.db->with([&](storage::Connection& db) { return storage::get_friend(db, peer); });
  if (!stored || !*stored) return std::nullopt;
  auto text = display_name_or_fallback((*stored)->name, (*stored)->username);
  if (text.empty()) return std::nullopt;
  return text;
}

QString avatar_initial(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  // A character outside the basic plane takes two UTF-16 units; taking one would leave half a
  // surrogate pair.
  const qsizetype width = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(width).toUpper();
}

// A 32-bit FNV-1a hash over the bytes, relying on unsigned wraparound. The result lies in 0 to 4
// and stays the same for the same text between runs.
int color_index(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return static_cast<int>(hash % 5u);
}

ui::MessageItem message_row(const storage::StoredMessage& message, const QString& own_name,
                            const QString& peer_name, bool first_unread) {
  // Without a receive time the message's own ts stands in. For ts 1000000 and ts_received 1400000
  // the delay is 400000, so a peer's message is late: time_label shows 1000000 and received_label
  // 1400000.
  const std::int64_t effective = message.ts_received > 0 ? message.ts_received : message.ts;
  // A difference that overflows is certainly more than five minutes.
  std::int64_t delay = 0;
  const bool overflow = __builtin_sub_overflow(message.ts_received, message.ts, &delay);
  const bool late = !message.is_self && message.ts_received > 0 && (overflow || delay > kLateAfterMs);
  ui::MessageItem row;
  row.sender = message.is_self ? own_name : peer_name;
  row.id = QString::number(message.id);
  row.msg_id = QString::number(message.msg_id);
  row.received_label = late ? qs(format_time_label(effective)) : QString();
  row.text = qs(message.body);
  // The earlier of the two times is shown, so a sender whose clock runs ahead cannot label a
  // message later than its arrival.
  row.time_label = qs(format_time_label(std::min(effective, message.ts)));
  row.late = late;
  row.delivered = message.delivered;
  row.is_self = message.is_self;
  row.first_unread = first_unread;
  return row;
}

// The flag is true only while a chat is open and its peer is connected. It is a snapshot, so it
// must be refreshed after either changes.
void refresh_chat_presence(ui::AppState& window, SharedState& shared) {
  const auto open = shared.open_chat->get();
  const bool online = open && shared.connected_peers->with([&](std::set<EndpointId>& connected) {
    return connected.count(*open) > 0;
  });
  window.set_chat_open(online);
}

ui::ContactItem demo_contact_row(const QString& name, const QString& preview, bool online,
                                 int unread) {
  static const QString kFixed = QStringLiteral("1111222233334444555566667777888899990000aaaabbbbccccddddeeeeffff");
  const auto bytes = name.toUtf8();
  ui::ContactItem row;
  row.endpoint_id = (kFixed + name).left(64);
  row.initial = avatar_initial(name);
  row.last_message = preview;
  row.name = name;
  QString lowered = name;
  for (auto& c : lowered) {
    // Only ASCII letters are lowered; others, such as "Ä", stay as they are.
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
  }
  row.username = lowered;
  row.color_index = color_index(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  row.unread = unread;
  row.muted = false;
  row.online = online;
  return row;
}

ui::MessageItem demo_message_row(bool is_self, const QString& sender, const QString& body) {
  ui::MessageItem row;
  row.sender = sender;
  row.id = QStringLiteral("-1");
  row.msg_id = QStringLiteral("0");
  row.text = body;
  row.time_label = QStringLiteral("12:34");
  row.late = false;
  row.delivered = true;
  row.is_self = is_self;
  row.first_unread = false;
  return row;
}

}  // namespace talvex::app

/*
 * Turns stored settings into what the window shows, and the window's draft text and geometry into
 * values fit for storing. A draft is kept as the hex of a blob sealed with the at-rest key, under
 * a setting named after its peer, and both ways of reading one go through the same decoder.
 * Without the at-rest key no draft is written or read.
 */
#include "talvex/app/events/settings_view.hpp"

#include <cmath>
#include <limits>

#include "talvex/app/qt_text.hpp"
#include "talvex/app/version.hpp"
#include "talvex/app/white_space.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/log.hpp"
#include "talvex/records/addr.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/endpoint_id.hpp"

namespace talvex::app {
namespace {

// A read that fails counts as absent, unlogged: every caller then shows the first-run default.
std::optional<std::string> setting(storage::Connection& db, std::string_view key) {
  auto value = storage::get_setting(db, key);
  if (!value) return std::nullopt;
  return *value;
}

// Takes an optional sign and then digits only: spaces, an empty text or a lone sign give nothing.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    // Digits are subtracted for a negative number, because the lowest int64 has no positive
    // counterpart to negate at the end. "-12" goes 0, -1, -12.
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
  }
  return value;
}

}  // namespace

std::string draft_key(const EndpointId& peer) { return "draft:" + storage::endpoint_id_text(peer); }

std::optional<std::string> seal_draft(SharedState& shared, const std::string& draft) {
  return shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) -> std::optional<std::string> {
    if (!key) return std::nullopt;
    auto sealed = storage::seal_blob(*key, {reinterpret_cast<const std::uint8_t*>(draft.data()), draft.size()});
    if (!sealed) {
      log::get("talvex_core")->warn("persist draft failed: {}", sealed.error().full());
      return std::nullopt;
    }
    return codec::hex_encode(*sealed);
  });
}

void persist_setting(ui::AppState& window, SharedState& shared) {
  const std::string draft = window.draft_text().toStdString();
  if (trim_white_space(draft).empty()) return;
  const auto open = shared.open_chat->get();
  if (!open) return;
  const auto sealed = seal_draft(shared, draft);
  if (!sealed) return;
  const auto written =
      shared.db->with([&](storage::Connection& db) { return storage::set_setting(db, draft_key(*open), *sealed); });
  if (!written) log::get("talvex_core")->warn("persist draft failed: {}", written.error().full());
}

namespace {

// Finds out by trying whether the stored value is sealed. Hex that opens to valid UTF-8 is the
// draft. Other hex, when it is long enough to be a blob, gives an empty draft, so that ciphertext
// does not end up in the composer. Anything else is returned as it stands: "hello" is not hex and
// comes back unchanged.
std::optional<std::string> opened(const storage::AtRestKey& key, const std::string& stored) {
  if (auto bytes = codec::hex_decode(stored)) {
    if (auto plain = storage::open_blob(key, *bytes)) {
      std::string text(plain->begin(), plain->end());
      if (valid_utf8(text)) return text;
    }
    if (bytes->size() >= storage::kLegacyBlobOverhead) return std::string();
  }
  return stored;
}

}  // namespace

std::optional<std::string> read_draft(SharedState& shared, const EndpointId& peer) {
  const auto key_name = draft_key(peer);
  // The database is locked inside the key's lock. Code that holds both must take them in this
  // order, or two threads can end up waiting for each other.
  return shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) -> std::optional<std::string> {
    if (!key) return std::nullopt;
    auto stored = shared.db->with([&](storage::Connection& db) { return setting(db, key_name); });
    if (!stored) return std::nullopt;
    return opened(*key, *stored);
  });
}

// For a caller that already has the stored value: it needs the key but not the database.
std::optional<std::string> open_draft(SharedState& shared, const std::string& stored) {
  return shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) -> std::optional<std::string> {
    if (!key) return std::nullopt;
    return opened(*key, stored);
  });
}

bool close_to_tray_enabled(const Shared<storage::Connection>& db, bool tray_available) {
  if (!tray_available) return false;
  const auto value = db->with([](storage::Connection& c) { return setting(c, "close_to_tray"); });
  // On unless the setting is exactly "0": an absent value, a failed read or any other text leaves
  // it on.
  return !(value && *value == "0");
}

// Qt gives the geometry in device-independent pixels; multiplied by the ratio it becomes physical
// ones, so a width of 800 at 1.5 is kept as 1200. Positions may be negative, as on a screen left
// of the main one, while a negative size becomes 0.
storage::WindowState window_geometry(const QWindow& window) {
  const qreal ratio = window.devicePixelRatio();
  const QRect g = window.geometry();
  auto physical = [ratio](int v) { return static_cast<std::int64_t>(std::lround(v * ratio)); };
  auto i32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  auto u32 = [](std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
  };
  return storage::WindowState{i32(physical(g.x())), i32(physical(g.y())), u32(physical(g.width())),
                              u32(physical(g.height()))};
}

// Ages are rounded down to whole units: 7199 seconds read "1h ago". Text that is no number counts
// as never checked, and so does zero or less.
std::string last_checked_label(const std::optional<std::string>& stored, std::int64_t now) {
  if (!stored) return "never";
  const auto value = parse_i64(*stored);
  if (!value || *value <= 0) return "never";
  std::int64_t age = 0;
  // The stored value is positive here, so the difference can only overflow downwards. The lowest
  // age then reads "just now", as a time in the future does.
  if (__builtin_sub_overflow(now, *value, &age)) age = std::numeric_limits<std::int64_t>::min();
  if (age < 60) return "just now";
  if (age < 3600) return std::to_string(age / 60) + "m ago";
  if (age < 86400) return std::to_string(age / 3600) + "h ago";
  return std::to_string(age / 86400) + "d ago";
}

void update_settings_view(ui::AppState& window, const Shared<storage::Connection>& db) {
  window.set_current_version(QString::fromLatin1(kAppVersion.data(), static_cast<qsizetype>(kAppVersion.size())));
  db->with([&](storage::Connection& c) {
    const auto latest = setting(c, "update_latest_known_version");
    window.set_latest_version_label(latest ? qs(*latest) : QString());
    window.set_last_checked_label(qs(last_checked_label(setting(c, "update_last_checked"), records::unix_now())));
    const auto channel = setting(c, "update_channel");
    window.set_release_channel(channel ? qs(*channel) : QStringLiteral("stable"));
  });
}

}  // namespace talvex::app

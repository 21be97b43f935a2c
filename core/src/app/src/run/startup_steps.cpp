#include "talvex/app/run/startup_steps.hpp"

#include <charconv>
#include <string>

#include "talvex/storage/settings.hpp"

namespace talvex::app {

Result<bool> identity_stored(storage::Connection& db) {
  auto value = storage::get_setting(db, "identity");
  if (!value) return fail(std::move(value).error().context("read the identity"));
  return value->has_value();
}

ui::AppScreen::Value first_screen(bool identity) { return identity ? ui::AppScreen::Unlock : ui::AppScreen::Welcome; }

std::optional<std::int64_t> parse_signed_decimal_i64(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = !text.empty() && (text.front() == '+' || negative) ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the minus sign itself, so negative numbers down to INT64_MIN parse.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Unreadable settings show the defaults, unlogged: the stable channel and no snooze, both
// of which the user sees and can change.
void load_update_settings(ui::AppState& state, storage::Connection& db, std::int64_t now_seconds) {
  auto channel = storage::get_setting(db, "update_channel");
  state.set_release_channel(channel && *channel ? QString::fromStdString(**channel) : QStringLiteral("stable"));

  std::int64_t snoozed_until = 0;
  if (auto until = storage::get_setting(db, "update_snoozed_until"); until && *until) {
    snoozed_until = parse_signed_decimal_i64(**until).value_or(0);
  }
  state.set_update_snoozed(now_seconds < snoozed_until);
}

}  // namespace talvex::app

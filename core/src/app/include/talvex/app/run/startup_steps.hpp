#pragma once
// Steps of the start-up sequence that read the store: whether an identity exists, and the
// update settings the window starts with.
#include <cstdint>
#include <optional>
#include <string_view>

#include "talvex/storage/sqlite.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// An identity is stored. A failed read is an error, never "none": an account made then would
// be written over the one that could not be read.
Result<bool> identity_stored(storage::Connection& db);

// The first screen: Unlock when an identity is stored, else Welcome.
ui::AppScreen::Value first_screen(bool identity);

// An optional '+' or '-', then one or more ASCII digits and nothing else, within 64 bits.
std::optional<std::int64_t> parse_signed_decimal_i64(std::string_view text);

// `release_channel` from "update_channel" ("stable" when absent or unreadable) and
// `update_snoozed` from "update_snoozed_until" against `now_seconds`.
void load_update_settings(ui::AppState& state, storage::Connection& db, std::int64_t now_seconds);

}  // namespace talvex::app

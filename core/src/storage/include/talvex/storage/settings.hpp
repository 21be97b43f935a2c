#pragma once
// The key/value settings table `me`. All values are text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage {

struct WindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowState&) const = default;
};

// The settings upsert every writer of `me` uses.
inline constexpr const char* kSettingUpsert =
    "INSERT INTO me(key, value) VALUES(?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

Result<std::optional<std::string>> get_setting(Connection& db, std::string_view key);
Result<void> set_setting(Connection& db, std::string_view key, std::string_view value);

Result<std::uint64_t> get_my_addr_seq(Connection& db);
Result<void> set_my_addr_seq(Connection& db, std::uint64_t n);
Result<std::uint64_t> get_my_name_seq(Connection& db);
Result<void> set_my_name_seq(Connection& db, std::uint64_t n);

Result<std::optional<WindowState>> load_window_state(Connection& db);
Result<void> save_window_state(Connection& db, const WindowState& state);

// Decimal parsing of stored numbers: an optional leading '+' (and '-' for signed targets),
// then one or more ASCII digits and nothing else, within the target's range.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);
std::optional<std::int32_t> parse_decimal_i32(std::string_view text);

}  // namespace talvex::storage

/*
 * Reads and writes settings kept as text under a key in the table `me`. Counters and the window's
 * place are turned to decimal text on the way in and parsed strictly on the way out. A stored text
 * that does not parse counts as 0 or as no window state, while database errors are passed on to
 * the caller.
 */
#include "talvex/storage/settings.hpp"

#include <limits>
#include <vector>

#include "talvex/try.hpp"

namespace talvex::storage {
namespace {

// Magnitude of a digits-only text, when it fits under `limit`.
std::optional<std::uint64_t> parse_magnitude(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot overflow. With a limit of 4294967295 and
    // 429496729 read so far, a 5 is taken and a 6 is refused.
    if (value > (limit - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

Result<std::uint64_t> get_counter(Connection& db, std::string_view key) {
  TALVEX_TRY(auto value, get_setting(db, key));
  if (!value) return std::uint64_t{0};
  // A missing key and an unreadable text both give 0; a value that is not text is still an error.
  return parse_decimal_u64(*value).value_or(0);
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_magnitude(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto v = parse_magnitude(text, std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int32_t> parse_decimal_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further: -2147483648 is taken, 2147483648 is not.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  auto v = parse_magnitude(text, limit);
  if (!v) return std::nullopt;
  // Negated in 64 bits, since a magnitude of 2147483648 does not fit in 32 signed bits.
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*v))
                  : static_cast<std::int32_t>(*v);
}

Result<std::optional<std::string>> get_setting(Connection& db, std::string_view key) {
  TALVEX_TRY(auto st, db.prepare("SELECT value FROM me WHERE key = ?1"));
  st.bind(1, key);
  TALVEX_TRY(bool row, st.step());
  if (!row) return std::optional<std::string>{};
  // A missing row is an empty result, but a row of another type, NULL included, is an error.
  if (st.column_type(0) != SQLITE_TEXT) {
    return fail("invalid column type at index 0 (value): expected text");
  }
  return std::optional<std::string>(st.column_text(0));
}

Result<void> set_setting(Connection& db, std::string_view key, std::string_view value) {
  TALVEX_TRY(auto st, db.prepare(kSettingUpsert));
  st.bind(1, key).bind(2, value);
  return st.run();
}

Result<std::uint64_t> get_my_addr_seq(Connection& db) { return get_counter(db, "my_addr_seq"); }
Result<std::uint64_t> get_my_name_seq(Connection& db) { return get_counter(db, "my_name_seq"); }

Result<void> set_my_addr_seq(Connection& db, std::uint64_t n) {
  return set_setting(db, "my_addr_seq", std::to_string(n));
}
Result<void> set_my_name_seq(Connection& db, std::uint64_t n) {
  return set_setting(db, "my_name_seq", std::to_string(n));
}

Result<std::optional<WindowState>> load_window_state(Connection& db) {
  TALVEX_TRY(auto value, get_setting(db, "window_state"));
  if (!value) return std::optional<WindowState>{};
  std::vector<std::string_view> pieces;
  std::string_view rest = *value;
  for (;;) {
    const auto comma = rest.find(',');
    // Without a comma left, this takes the whole rest. "10,20,800," gives four pieces, the last
    // empty, and is turned down by the number parser below.
    pieces.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (pieces.size() != 4) return std::optional<WindowState>{};
  // The position may be negative; width and height may not.
  auto x = parse_decimal_i32(pieces[0]);
  auto y = parse_decimal_i32(pieces[1]);
  auto w = parse_decimal_u32(pieces[2]);
  auto h = parse_decimal_u32(pieces[3]);
  if (!x || !y || !w || !h) return std::optional<WindowState>{};
  return std::optional<WindowState>(WindowState{*x, *y, *w, *h});
}

Result<void> save_window_state(Connection& db, const WindowState& s) {
  // The order x, y, width, height must match the one load_window_state reads.
  return set_setting(db, "window_state",
                     std::to_string(s.x) + "," + std::to_string(s.y) + "," +
                         std::to_string(s.width) + "," + std::to_string(s.height));
}

}  // namespace talvex::storage

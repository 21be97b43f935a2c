/*
 * Checks where short_id and truncate_chars cut a text, and that the ellipsis is added on top of
 * the kept characters and only when something was cut.
 */
#include <gtest/gtest.h>

#include "talvex/app/text_shortening.hpp"

namespace talvex::app {
namespace {

TEST(TextShorteningTest, ShortId) {
  const std::string id(64, 'a');
  EXPECT_EQ(short_id(id), "aaaaaaaaaa\u2026");
  EXPECT_EQ(short_id("0123456789"), "0123456789");
  EXPECT_EQ(short_id(""), "");
}

TEST(TextShorteningTest, TruncateChars) {
  const struct {
    std::string text;
    // Counts code points, not bytes: two emoji take eight bytes in UTF-8 yet fit n = 2 uncut.
    std::size_t n;
    std::string expected;
  } cases[] = {
      {std::string(80, 'x'), 80, std::string(80, 'x')},
      {std::string(81, 'x'), 80, std::string(80, 'x') + "\u2026"},
      {"\U0001F600\U0001F600\U0001F600", 2, "\U0001F600\U0001F600\u2026"},
      {"\U0001F600\U0001F600", 2, "\U0001F600\U0001F600"},
      {"h\u00e9llo", 2, "h\u00e9\u2026"},
      {"abc", 0, "\u2026"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text << " / " << c.n;
  }
}

}  // namespace
}  // namespace talvex::app

/*
 * Checks the 4-byte big-endian length prefix in both directions, including an empty body, which
 * still gets its header.
 */
#include <gtest/gtest.h>

#include "talvex/codec/frame.hpp"

namespace talvex::codec {
namespace {

TEST(FrameTest, BigEndianLengthThenBody) {
  const std::vector<std::uint8_t> body{7, 0xAC, 2};
  EXPECT_EQ(encode_frame(body), (std::vector<std::uint8_t>{0, 0, 0, 3, 7, 0xAC, 2}));
  EXPECT_EQ(encode_frame({}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  const std::array<std::uint8_t, 4> h{0x00, 0x01, 0x00, 0x01};
  // 0x00010001 is 65536 + 1, so swapped bytes would show.
  EXPECT_EQ(frame_length(h), 65537u);
  EXPECT_EQ(frame_length(frame_header(0x01020304)), 0x01020304u);
}

}  // namespace
}  // namespace talvex::codec

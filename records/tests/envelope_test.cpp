/*
 * Checks the byte layout and round trip of the two envelopes: a signed blob with length prefixes
 * on both parts, and a sealed address whose fixed-size nonce has no prefix.
 */
#include <gtest/gtest.h>

#include "talvex/records/envelope.hpp"

namespace talvex::records {
namespace {

TEST(EnvelopeTest, SignedBlobRoundTripKeepsBytes) {
  SignedBlob blob{{1, 2, 3}, std::vector<std::uint8_t>(64, 0xEE)};
  codec::Writer w;
  encode_signed_blob(blob, w);
  ASSERT_EQ(w.data().size(), 1 + 3 + 1 + 64u);
  EXPECT_EQ(w.data()[0], 3);
  codec::Reader r(w.data());
  auto back = decode_signed_blob(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, blob);
}

TEST(EnvelopeTest, SealedAddrHasRawNonceThenCiphertext) {
  SealedAddr sealed;
  sealed.nonce.fill(7);
  sealed.ciphertext = {9, 9};
  codec::Writer w;
  encode_sealed_addr(sealed, w);
  ASSERT_EQ(w.data().size(), 24 + 1 + 2u);
  EXPECT_EQ(w.data()[24], 2);
  codec::Reader r(w.data());
  EXPECT_EQ(*decode_sealed_addr(r), sealed);
  // One byte short of the 24-byte nonce, so decoding has to fail before it reaches the ciphertext
  // length.
  codec::Reader cut(std::span(w.data()).first(23));
  EXPECT_EQ(decode_sealed_addr(cut).error(), codec::DecodeError::InputTooShort);
}

}  // namespace
}  // namespace talvex::records

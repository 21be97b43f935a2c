// BIP39 phrases: the embedded word list, known vectors and bad input.
#include <sodium.h>

#include "fixture.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/storage/bip39.hpp"

namespace talvex::storage {
namespace {

// The result has n + 1 words, since last comes on top of the n copies: repeat("abandon", 11,
// "about") is a 12-word phrase.
std::string repeat(const std::string& word, int n, const std::string& last) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + " ";
  return out + last;
}

TEST(Bip39, EmbeddedWordListIsThePublishedOne) {
  const auto words = bip39_english_words();
  // The hash is taken over the list as a text file with a newline after each word, the last one
  // included, so a changed, missing or moved word alters it.
  std::string file;
  for (auto w : words) {
    file += w;
    file += '\n';
  }
  std::array<std::uint8_t, 32> hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  EXPECT_EQ(codec::hex_encode(hash), TALVEX_BIP39_SHA256);
  // Strictly ascending order also rules out duplicates.
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_LT(words[i - 1], words[i]);
}

TEST(Bip39, KnownVectors) {
  struct Vector {
    std::string entropy_hex;
    std::string phrase;
  };
  // Two hex digits make a byte: 32 digits are 16 bytes and give 12 words, 64 digits are 32 bytes
  // and give 24. The last word also carries the checksum, which is why it differs from the
  // repeated ones.
  const Vector vectors[] = {
      {std::string(32, '0'), repeat("abandon", 11, "about")},
      {std::string(64, '0'), repeat("abandon", 23, "art")},
      {std::string(64, 'f'), repeat("zoo", 23, "vote")},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
       "worth useful legal winner thank year wave sausage worth title"},
  };
  for (const auto& v : vectors) {
    const auto entropy = *codec::hex_decode(v.entropy_hex);
    auto phrase = mnemonic_from_entropy(entropy);
    ASSERT_TRUE(phrase);
    EXPECT_EQ(std::string_view(phrase->str()), v.phrase);
    auto back = mnemonic_to_entropy(v.phrase);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(codec::hex_encode(back->bytes()), v.entropy_hex);
  }
}

TEST(Bip39, WhiteSpaceAndCompatibilityForms) {
  const std::string plain = repeat("abandon", 23, "art");
  std::string spaced = "  \t";
  // Each gap mixes a space, a line feed and a no-break space, so a split on single ASCII spaces
  // would yield wrong words.
  for (int i = 0; i < 23; ++i) spaced += "abandon \n\u00a0 ";  // no-break space counts too
  spaced += "art\r\n";
  // Full-width letters become ASCII under NFKD.
  const std::string wide = repeat("abandon", 23, "\uff41\uff52\uff54");
  for (const auto& text : {spaced, wide}) {
    auto e = mnemonic_to_entropy(text);
    ASSERT_TRUE(e) << e.error().full();
    EXPECT_EQ(codec::hex_encode(e->bytes()), std::string(64, '0'));
  }
  EXPECT_TRUE(mnemonic_to_entropy(plain));
}

TEST(Bip39, BadPhrases) {
  struct Case {
    const char* name;
    std::string phrase;
    std::string message;
  };
  // The word cases keep a valid count of 24, so that the count check cannot hide the error under
  // test: 5 + 1 + 17 + 1 words with the unknown one in sixth place, and 1 + 22 + 1 for the upper
  // case one.
  const Case cases[] = {
      {"23 words", repeat("abandon", 22, "art"), "invalid word count: 23 (expected 12, 15, 18, 21 or 24)"},
      {"25 words", repeat("abandon", 24, "art"), "invalid word count: 25 (expected 12, 15, 18, 21 or 24)"},
      {"empty", "", "invalid word count: 0 (expected 12, 15, 18, 21 or 24)"},
      {"wrong checksum", repeat("abandon", 23, "abandon"), "invalid checksum"},
      {"word not in the list", repeat("abandon", 5, "abandonx") + repeat(" abandon", 17, " art"),
       "unknown word (word 6)"},
      {"upper case", "ABANDON " + repeat("abandon", 22, "art"),
       "unknown word (word 1): the words are lower case"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = mnemonic_to_entropy(c.phrase);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().full(), c.message);
  }
}

TEST(Bip39, EntropySizes) {
  // From 16 to 32 bytes in steps of 4, which are the phrases of 12, 15, 18, 21 and 24 words.
  for (std::size_t n : {16u, 20u, 24u, 28u, 32u}) {
    std::vector<std::uint8_t> entropy(n);
    randombytes_buf(entropy.data(), n);
    auto phrase = mnemonic_from_entropy(entropy);
    ASSERT_TRUE(phrase);
    auto back = mnemonic_to_entropy(phrase->str());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::vector<std::uint8_t>(back->bytes().begin(), back->bytes().end()), entropy);
  }
  // 31 bytes lie within the range but are not a multiple of 4.
  EXPECT_FALSE(mnemonic_from_entropy(std::vector<std::uint8_t>(31)));
}

}  // namespace
}  // namespace talvex::storage

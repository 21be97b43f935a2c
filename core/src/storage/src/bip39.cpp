/*
 * Turns entropy into a phrase of words from a fixed list of 2048, and a phrase back into its
 * entropy. Both directions treat the data as one bit string, highest bit first: the entropy, then
 * the leading bits of its SHA-256 as a checksum, cut into 11-bit word indices. Decoding normalises
 * and splits the text, looks each word up, packs the indices again and compares the checksum
 * before it returns anything.
 */
#include "talvex/storage/bip39.hpp"

#include <sodium.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace talvex::storage {
namespace detail {
extern const std::string_view kBip39English[2048];
}

namespace {

// Zeroes an ICU string's storage before it is released.
void wipe(icu::UnicodeString& s) {
  // The length is read first, since ICU reports an open buffer's string as empty until
  // releaseBuffer.
  const int32_t n = s.length();
  char16_t* buf = s.getBuffer(-1);
  if (buf != nullptr) {
    sodium_memzero(buf, static_cast<std::size_t>(std::max(n, s.getCapacity())) * sizeof(char16_t));
    s.releaseBuffer(0);
  }
}

std::optional<int> word_index(std::string_view word) {
  const auto words = bip39_english_words();
  // The binary search relies on the list being sorted by bytes. The match is exact, so a capital
  // letter makes a word unknown.
  const auto it = std::lower_bound(words.begin(), words.end(), word);
  if (it == words.end() || *it != word) return std::nullopt;
  return static_cast<int>(it - words.begin());
}

}  // namespace

std::span<const std::string_view, 2048> bip39_english_words() {
  return std::span<const std::string_view, 2048>(detail::kBip39English, 2048);
}

Result<SecretString> mnemonic_from_entropy(std::span<const std::uint8_t> entropy) {
  const std::size_t n = entropy.size();
  if (n < 16 || n > 32 || n % 4 != 0) {
    return fail("entropy of " + std::to_string(n) + " bytes (expected 16, 20, 24, 28 or 32)");
  }
  // The entropy followed by the first n/4 bits of its SHA-256 hash.
  SecretBytes bits(std::vector<std::uint8_t>(n + crypto_hash_sha256_BYTES));
  std::copy(entropy.begin(), entropy.end(), bits.vector().begin());
  crypto_hash_sha256(bits.vector().data() + n, entropy.data(), n);
  // Always a whole number: 16 bytes give (128 + 4) / 11 = 12 words, 32 bytes give (256 + 8) / 11 =
  // 24.
  const std::size_t words = (n * 8 + n / 4) / 11;
  const auto list = bip39_english_words();
  SecretString out;
  out.mutable_str().reserve(words * 9);
  for (std::size_t w = 0; w < words; ++w) {
    int index = 0;
    for (std::size_t b = w * 11; b < w * 11 + 11; ++b) {
      // The second word (w = 1) takes bits 11 to 21: the low five bits of byte 1, then the high
      // six of byte 2.
      index = (index << 1) | ((bits.bytes()[b / 8] >> (7 - b % 8)) & 1);
    }
    if (w > 0) out.mutable_str() += ' ';
    out.mutable_str() += list[static_cast<std::size_t>(index)];
  }
  return out;
}

Result<SecretBytes> mnemonic_to_entropy(std::string_view phrase) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return fail(std::string("unicode normalisation: ") + u_errorName(status));
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(phrase.data(), static_cast<int32_t>(phrase.size())));
  icu::UnicodeString normal = nfkd->normalize(source, status);
  // Wiped before the status is looked at, so that the failure path leaves no copy here either.
  wipe(source);
  if (U_FAILURE(status)) {
    wipe(normal);
    return fail(std::string("unicode normalisation: ") + u_errorName(status));
  }

  // Word indices, split at Unicode white space.
  std::vector<int> indices;
  std::vector<std::size_t> unknown;  // positions (1-based) of words not in the list
  bool unknown_but_lower_case_matches = false;
  {
    std::vector<std::pair<int32_t, int32_t>> spans;
    int32_t start = -1;
    for (int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1)) {
      const UChar32 c = normal.char32At(i);
      if (u_isUWhiteSpace(c)) {
        if (start >= 0) spans.emplace_back(start, i);
        // With no word open, further white space adds no span: leading, trailing and doubled
        // spaces give no empty words.
        start = -1;
      } else if (start < 0) {
        start = i;
      }
    }
    if (start >= 0) spans.emplace_back(start, normal.length());
    for (const auto& [from, to] : spans) {
      SecretString word;
      icu::UnicodeString piece(normal, from, to - from);
      piece.toUTF8String(word.mutable_str());
      if (auto index = word_index(word.str())) {
        indices.push_back(*index);
      } else {
        // The placeholder keeps the count and positions right: an unknown third word is reported
        // as word 3. It never reaches the packing below, as any unknown word returns first.
        indices.push_back(-1);
        unknown.push_back(indices.size());
        // Only the first unknown word is named in the message, so only that one is tried in lower
        // case.
        if (unknown.size() == 1) {
          SecretString lower;
          piece.toLower().toUTF8String(lower.mutable_str());
          unknown_but_lower_case_matches = word_index(lower.str()).has_value();
        }
      }
      wipe(piece);
    }
  }
  wipe(normal);

  const std::size_t count = indices.size();
  if (count < 12 || count > 24 || count % 3 != 0) {
    return fail("invalid word count: " + std::to_string(count) +
                " (expected 12, 15, 18, 21 or 24)");
  }
  if (!unknown.empty()) {
    std::string message = "unknown word (word " + std::to_string(unknown.front()) + ")";
    if (unknown_but_lower_case_matches) message += ": the words are lower case";
    sodium_memzero(indices.data(), indices.size() * sizeof(int));
    return fail(std::move(message));
  }

  const std::size_t total_bits = count * 11;
  // One checksum bit for each 32 of entropy: 12 words make 132 bits, 4 of them checksum, leaving
  // 16 bytes; 24 words make 264, 8 and 32.
  const std::size_t checksum_bits = total_bits / 33;
  const std::size_t entropy_bytes = (total_bits - checksum_bits) / 8;
  SecretBytes packed(std::vector<std::uint8_t>((total_bits + 7) / 8, 0));
  for (std::size_t w = 0; w < count; ++w) {
    for (std::size_t k = 0; k < 11; ++k) {
      if ((indices[w] >> (10 - k)) & 1) {
        const std::size_t b = w * 11 + k;
        packed.vector()[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
      }
    }
  }
  sodium_memzero(indices.data(), indices.size() * sizeof(int));

  std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), packed.bytes().data(), entropy_bytes);
  bool checksum_ok = true;
  for (std::size_t k = 0; k < checksum_bits; ++k) {
    // The checksum starts right after the entropy: for 12 words, the high four bits of packed byte
    // 16 against those of hash byte 0.
    const std::size_t b = entropy_bytes * 8 + k;
    const int have = (packed.bytes()[b / 8] >> (7 - b % 8)) & 1;
    const int want = (hash[k / 8] >> (7 - k % 8)) & 1;
    if (have != want) checksum_ok = false;
  }
  sodium_memzero(hash.data(), hash.size());
  if (!checksum_ok) return fail("invalid checksum");
  // Shrinking a vector leaves the old bytes in its buffer, beyond the size that SecretBytes wipes,
  // so the checksum byte is zeroed first.
  sodium_memzero(packed.vector().data() + entropy_bytes, packed.size() - entropy_bytes);
  packed.vector().resize(entropy_bytes);
  return packed;
}

}  // namespace talvex::storage

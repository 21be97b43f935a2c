#pragma once
// BIP39 mnemonics over the English word list. The identity seed is the mnemonic's
// entropy itself: phrase and seed convert into each other directly.
#include <cstdint>
#include <span>
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/storage/secret.hpp"

namespace talvex::storage {

// The 2048 words, in list order (which is also byte order).
std::span<const std::string_view, 2048> bip39_english_words();

// The words for 16, 20, 24, 28 or 32 bytes of entropy, joined by single spaces.
Result<SecretString> mnemonic_from_entropy(std::span<const std::uint8_t> entropy);

// Parses a phrase: Unicode NFKD, words split at white space, English list, word count
// (12, 15, 18, 21 or 24) and checksum. Returns the entropy. Error texts never repeat the
// words, which are secret.
Result<SecretBytes> mnemonic_to_entropy(std::string_view phrase);

}  // namespace talvex::storage

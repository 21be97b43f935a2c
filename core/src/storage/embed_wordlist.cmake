# Turns the BIP39 English word list into a C++ source, after checking it is the published list.
# cmake -DIN=<list> -DOUT=<cpp> -DSHA256=<hex> -P embed_wordlist.cmake
file(SHA256 "${IN}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "BIP39 word list ${IN}: SHA-256 ${actual}, expected ${SHA256}")
endif()
file(STRINGS "${IN}" words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "BIP39 word list ${IN}: ${count} words, expected 2048")
endif()
set(body "")
foreach(w IN LISTS words)
  string(APPEND body "    \"${w}\",\n")
endforeach()
file(WRITE "${OUT}.tmp"
"// Generated from bip39_english.txt by embed_wordlist.cmake; do not edit.
#include <string_view>

namespace talvex::storage::detail {

extern const std::string_view kBip39English[2048];
const std::string_view kBip39English[2048] = {
${body}};

}  // namespace talvex::storage::detail
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

// The manifest's signatures as the built-in keys check them, and version texts.
#include <cstdlib>
#include <string_view>

#include "talvex/update/manifest.hpp"
#include "talvex/update/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (auto envelope = talvex::update::decode_manifest_envelope(in)) (void)talvex::update::verify_manifest(*envelope);
  } else {
    (void)talvex::update::parse_version(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
  }
  return 0;
}

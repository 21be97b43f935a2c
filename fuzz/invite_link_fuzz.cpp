// Invite links arrive from anywhere: the command line, the clipboard, another instance.
#include <string_view>

#include "talvex/app/invite_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)talvex::app::is_invite_link(text);
  if (auto target = talvex::app::parse_invite_link(text)) (void)talvex::app::canonical_invite_text(*target);
  return 0;
}

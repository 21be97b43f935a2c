// What the swap helper and the program read from outside: the status file and the parent
// process id argument.
#include <string_view>

#include "talvex/swap/status_file.hpp"
#include "talvex/swap/swap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)talvex::swap::describe_swap_status(text);
  (void)talvex::swap::json_string_field(text, "stage");
  (void)talvex::swap::parse_parent_pid(text);
  return 0;
}

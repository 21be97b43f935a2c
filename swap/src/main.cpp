#include <string>
#include <vector>

#include "talvex/swap/swap.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return talvex::swap::swap_main(args);
}

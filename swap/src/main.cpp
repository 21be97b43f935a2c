#include <csignal>
#include <string>
#include <vector>

#include "talvex/swap/swap.hpp"

int main(int argc, char** argv) {
  // Under a file-size limit (ulimit -f) smaller than the new build the copy then fails with
  // EFBIG and the old program stays, with the status file saying why, rather than the signal
  // ending the helper half-way without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return talvex::swap::swap_main(args);
}

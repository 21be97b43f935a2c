// Crashes on purpose after installing the crash hook: crash_probe <data dir or -> <how>.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "talvex/app/crash_log.hpp"

namespace {

// Neither inlined nor free to drop a volatile write, the compiler has to keep the store through
// null that raises SIGSEGV.
[[gnu::noinline]] void write_through(volatile int* p) { *p = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  const std::string how = argv[2];
  talvex::app::install_crash_hook(dir == "-" ? std::nullopt : std::optional<std::filesystem::path>(dir));
  if (how == "throw-text") throw std::runtime_error("storage exploded");
  if (how == "throw-number") throw 42;
  if (how == "segv") write_through(nullptr);
  if (how == "abort") std::abort();
  if (how == "thread") {
    // The exception leaves the thread's function, which calls std::terminate for the whole
    // process, so join() never returns.
    std::thread([] { throw std::logic_error("worker failed"); }).join();
  }
  return 0;
}

// Stands in for an installed talvex-desktop next to its update files: takes the instance lock
// in $PROBE_DATA, runs the swap-status read and the boot watchdog on its own path, writes
// the sentinel, then ends as asked: "clean" (the default), "crash", or "confirm-crash"
// (a successful start, then a crash).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "talvex/app/boot_watchdog.hpp"
#include "talvex/app/exe_path.hpp"
#include "talvex/desktop/single_instance.hpp"

using namespace talvex;

namespace {

// Which copy runs: the backup copies carry this trailer.
std::string build_name(const std::filesystem::path& exe) {
  std::ifstream in(exe, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::streamoff>(in.tellg());
  std::string tail(16, '\0');
  in.seekg(size - 16);
  in.read(tail.data(), 16);
  return tail == "TALVEX-BAK-MARK!" ? "bak" : "new";
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const auto exe = app::current_exe();
  if (!exe) return 2;
  auto lock = desktop::acquire_instance_lock(std::getenv("PROBE_DATA"));
  if (!lock || !lock->has_value()) {
    say("lock held");
    return 0;
  }
  desktop::InstanceLock held = std::move(**lock);
  app::set_before_relaunch([&held] { held.release(); });

  say("build=" + build_name(*exe));
  if (auto status = app::read_swap_status(*exe)) say("status=" + *status);
  if (auto message = app::boot_watchdog(*exe)) say("watchdog=" + *message);
  if (!app::write_boot_pending(*exe)) say("sentinel write failed");

  const std::string mode = argc > 1 ? argv[1] : "clean";
  if (mode == "crash") std::_Exit(3);
  if (mode == "confirm-crash") {
    app::confirm_boot(*exe);
    std::_Exit(3);
  }
  if (!app::clear_boot_pending(*exe)) say("sentinel clear failed");
  say("done");
  return 0;
}

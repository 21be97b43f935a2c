#pragma once
// Friends who flood a program while its store's disk is under the free-space floor, end their
// sessions and connect again, round after round: the program's resident memory a while after
// the last round, beside what an outside malloc_trim(0) leaves of it (the anchor).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts.hpp"

namespace talvex::bench {

struct ReconnectFlood {
  int friends = 0;  // none: no such rounds
  int rounds = 20;
  long flood_s = 5;   // each round's flood, before the flooders wait for acknowledgements
  long bytes = 0;     // of each chat's text; 0: a short numbered one
  long after_s = 60;  // from the last round's end to the figures
};

// Flooders `account` keeps as friends (its program not running).
std::vector<Flooder> befriend_flooders(const Account& account, int count);

// Fills `folder`'s file system until `left` bytes stay free.
void leave_free(const std::filesystem::path& folder, std::uintmax_t left);

// The rounds against the program `pid` on `account`, the flooders started by `start` (in the
// relay's network), with their logs in `log_dir`. Prints the figures.
void run_reconnect_flood(const ReconnectFlood& r, pid_t pid, const Account& account, const std::vector<Flooder>& flooders,
                         const std::string& relay_url, int netns, const std::filesystem::path& log_dir);

}  // namespace talvex::bench

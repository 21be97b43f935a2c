#pragma once
// What a program wrote to its daily log files (<data dir>/logs/talvex.log.<date>): all its lines,
// and its failed dials to one friend, for a bench that compares two moments of one run.
#include <filesystem>
#include <string>

namespace talvex::bench {

struct LogCounts {
  long lines = 0;
  // "connect to <friend>: ..." lines, and those the log's limit left out and counted in its
  // "... N more such lines ..." line; the count of an interval still under way is not written yet.
  long failed_dials = 0;
};

LogCounts log_counts(const std::filesystem::path& data_dir, const std::string& friend_hex);

}  // namespace talvex::bench

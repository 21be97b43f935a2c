/*
 * Tallies log lines and failed dials in one pass over the daily files; without a logs directory
 * both counts stay zero.
 */
#include "program_log.hpp"

#include <fstream>

namespace talvex::bench {

LogCounts log_counts(const std::filesystem::path& data_dir, const std::string& friend_hex) {
  LogCounts out;
  const auto logs = data_dir / "logs";
  if (!std::filesystem::is_directory(logs)) return out;
  const std::string dial = "connect to " + friend_hex + ": ";
  const std::string left_out = " more such lines";
  for (const auto& file : std::filesystem::directory_iterator(logs)) {
    if (file.path().filename().string().rfind("talvex.log.", 0) != 0) continue;
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      ++out.lines;
      const auto at = line.find(dial);
      if (at == std::string::npos) continue;
      const auto rest = line.substr(at + dial.size());
      const auto more = rest.find(left_out);
      // A summary line counts for the number it starts with: "12 more such lines" after the dial
      // prefix adds 12, where an ordinary failure adds 1.
      out.failed_dials += more == std::string::npos ? 1 : std::stol(rest.substr(0, more));
    }
  }
  return out;
}

}  // namespace talvex::bench

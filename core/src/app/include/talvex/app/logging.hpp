#pragma once
// The program's log output: standard output with colours, and a daily file in "logs" under
// the data directory without them. The filter comes from TALVEX_LOG.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

namespace talvex::app {

inline constexpr const char* kLogFilterVar = "TALVEX_LOG";
inline constexpr std::string_view kDefaultLogFilter = "info,talvex_core=debug,talvex_desktop=debug";
inline constexpr std::string_view kLogFilePrefix = "talvex.log";
inline constexpr std::size_t kLogFilesKept = 7;
// A day's file stops growing here; the line that would pass it says so instead.
inline constexpr std::size_t kLogFileDayLimit = std::size_t{10} * 1024 * 1024;

// Comma-separated directives: a bare level ("info"), a target and a level
// ("talvex_core=debug"), or a bare target (every level of it).
class LogFilter {
 public:
  // Nothing when any directive does not parse.
  static std::optional<LogFilter> parse(std::string_view text);
  static LogFilter from_env();  // the variable, or the default filter when unset or unparsable

  // The level of the most specific directive whose target begins the given one.
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  spdlog::level::level_enum global_ = spdlog::level::err;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets_;
};

// "talvex.log." + the UTC date of `t`, as year-month-day.
std::string log_file_name(std::chrono::system_clock::time_point t);

// Keeps the `keep` most recently written "talvex.log*" files of `dir`; deletes the rest.
void prune_log_files(const std::filesystem::path& dir, std::size_t keep = kLogFilesKept);

// Installs the process-wide log output once; later calls keep the first one.
void init_logging(const std::optional<std::filesystem::path>& data_dir);

// Waits until the file output has written every queued line (for orderly ends and tests).
void flush_logs();

}  // namespace talvex::app

/*
 * Gives the process its spdlog setup: lines go to standard output and, when a data directory is
 * given and its file sink starts, to a file in its logs folder. A filter parsed from an
 * environment variable, or else from a default, picks the level for each target. init_logging does
 * its work once, under a mutex, and must run before flush_logs has a file to wait for. The sinks
 * are put together first, then shared by the default logger and the loggers already registered,
 * and the filter lives on inside the resolver handed to the log module.
 */
#include "talvex/app/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "talvex/app/daily_file_sink.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/private_files.hpp"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

// Time (UTC, to the microsecond), level, target, message.
constexpr const char* kLinePattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v";

// Matching ignores case and takes whole words only, so "WARN" and "2" both give warn, while
// "warning" gives nullopt. The digits run from 0 (off) to 5 (trace).
std::optional<level_enum> parse_level(std::string_view word) {
  std::string w(word);
  std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
  if (w == "trace" || w == "5") return spdlog::level::trace;
  if (w == "debug" || w == "4") return spdlog::level::debug;
  if (w == "info" || w == "3") return spdlog::level::info;
  if (w == "warn" || w == "2") return spdlog::level::warn;
  if (w == "error" || w == "1") return spdlog::level::err;
  if (w == "off" || w == "0") return spdlog::level::off;
  return std::nullopt;
}

// Colons are allowed for names like "talvex_core::net". An empty name or an inner space fails,
// which makes LogFilter::parse reject the whole filter text.
bool valid_target(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// The casts matter: std::isspace is undefined for negative char values, which bytes above 127 have
// where char is signed.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string utc_date(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // Wider than the ten characters of a normal date, because each %d could print up to eleven
  // characters for an extreme int.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// The mutex guards both other members. The sink is kept here as well as in the loggers so that
// flush_logs can reach it.
struct Installed {
  std::mutex mutex;
  bool done = false;
  std::shared_ptr<DailyFileSink> file;  // held for the life of the process
};

Installed& installed() {
  static Installed* i = new Installed;  // never destroyed: logging outlives every static
  return *i;
}

// Targets the modules log under, made up front so every module finds them registered.
constexpr const char* kKnownTargets[] = {
    "talvex_core",         "talvex_core::net",           "talvex_core::storage",
    "talvex_core::tray",   "talvex_core::discovery",     "talvex_core::name_client",
    "talvex_core::update_client", "talvex_core::update_seeder", "talvex_desktop",
    "talvex_desktop::aumid",      "talvex_desktop::kbd_layout_fix",
};

}  // namespace

// Reads comma-separated directives: a bare level sets the global level, a bare target gets trace,
// and target=level sets that target. "info, talvex_core::net=debug" gives global info and one
// target at debug. Blank directives are skipped, a later global level replaces an earlier one, and
// a single bad directive rejects the whole text.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view directive = trim_ascii(text.substr(0, comma));
    if (!directive.empty()) {
      const auto eq = directive.find('=');
      if (eq == std::string_view::npos) {
        // The level is tried first, so a bare "debug" or "3" is never taken as a target name.
        if (auto level = parse_level(directive)) {
          f.global_ = *level;
        } else if (valid_target(directive)) {
          f.targets_.emplace_back(std::string(directive), spdlog::level::trace);
        } else {
          return std::nullopt;
        }
      } else {
        const auto target = trim_ascii(directive.substr(0, eq));
        const auto level = parse_level(trim_ascii(directive.substr(eq + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        f.targets_.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return f;
}

// A value that does not parse is dropped whole in favour of the default. The default itself must
// parse, since its result is dereferenced without a check.
LogFilter LogFilter::from_env() {
  if (const char* value = std::getenv(kLogFilterVar)) {
    if (auto f = parse(value)) return *f;
  }
  return *parse(kDefaultLogFilter);
}

// The longest matching prefix wins, whatever the order of the directives. With talvex_core=info
// and talvex_core::net=debug, the target "talvex_core::net::x" matches both, and 16 characters
// beat 11, so it gets debug. The match is on plain text, not on "::" boundaries.
level_enum LogFilter::level_for(std::string_view target) const {
  level_enum level = global_;
  std::size_t best = 0;
  for (const auto& [t, l] : targets_) {
    // With >= rather than >, the later of two directives for the same target wins.
    if (target.starts_with(t) && t.size() >= best) {
      best = t.size();
      level = l;
    }
  }
  return level;
}

std::string log_file_name(std::chrono::system_clock::time_point t) {
  return std::string(kLogFilePrefix) + "." + utc_date(t);
}

// Age is judged by modification time, not by the date in the name. With keep at 7 and nine
// matching files, the two written longest ago are removed. Entries whose time cannot be read are
// left alone, and a failed removal does not stop the others.
void prune_log_files(const fs::path& dir, std::size_t keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kLogFilePrefix)) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(entry.path(), time_ec);
    if (time_ec) continue;
    files.emplace_back(written, entry.path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = keep; i < files.size(); ++i) {
    std::error_code remove_ec;
    fs::remove(files[i].second, remove_ec);
  }
}

void init_logging(const std::optional<fs::path>& data_dir) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  if (state.done) return;
  // Set before the work, so a later call returns at once even if the file sink could not start.
  state.done = true;

  const LogFilter filter = LogFilter::from_env();
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::always));

  std::string file_error;
  if (data_dir) {
    const fs::path logs = *data_dir / "logs";
    std::error_code ec;
    storage::create_private_directories(logs, ec);
    if (!ec) {
      prune_log_files(logs);
      auto file = std::make_shared<DailyFileSink>(logs, kLogFileDayLimit);
      // A sink that does not start is left out, and logging goes on to standard output alone.
      if (file->start(file_error)) {
        state.file = file;
        sinks.push_back(std::move(file));
      }
    }
  }
  for (auto& sink : sinks) {
    // UTC has to be asked for: the pattern ends its time with a literal Z, while spdlog formats
    // local time by default. Each sink owns its formatter, hence one per sink.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(kLinePattern, spdlog::pattern_time_type::utc));
  }

  auto root = std::make_shared<spdlog::logger>("", sinks.begin(), sinks.end());
  // Parsed targets are never empty, so no directive matches the root's empty name and it gets the
  // global level.
  root->set_level(filter.level_for(""));
  spdlog::set_default_logger(root);
  // Loggers made before this point get the program's sinks too.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->sinks() = sinks; });
  // The filter is captured by value because the resolver outlives this call.
  log::set_level_resolver([filter](std::string_view target) { return filter.level_for(target); });
  for (const char* target : kKnownTargets) log::get(target);

  // Reported only now, since the loggers had no sinks of this program when the start failed.
  if (!file_error.empty()) {
    log::get("talvex_core")->warn("initializing rolling file appender failed: {}", file_error);
  }
}

// Copies the pointer under the lock and waits after letting it go, so that a slow wait does not
// block others needing the state. Without a file sink it returns at once.
void flush_logs() {
  std::shared_ptr<DailyFileSink> file;
  {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    file = state.file;
  }
  if (file) file->wait_idle();
}

}  // namespace talvex::app

#include "talvex/app/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "talvex/app/daily_file_sink.hpp"
#include "talvex/log.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;
namespace lv = spdlog::level;

struct FilterCase {
  std::string filter;
  std::string target;
  level_enum expected;
};

TEST(LogFilter, MostSpecificDirectiveDecides) {
  const std::vector<FilterCase> cases{
      {std::string(kDefaultLogFilter), "talvex_core", lv::debug},
      {std::string(kDefaultLogFilter), "talvex_core::net", lv::debug},
      {std::string(kDefaultLogFilter), "talvex_desktop::aumid", lv::debug},
      {std::string(kDefaultLogFilter), "sqlite", lv::info},
      {std::string(kDefaultLogFilter), "", lv::info},
      {"warn", "talvex_core", lv::warn},
      {"WARN", "talvex_core::net", lv::warn},
      {"info,talvex_core::net=trace", "talvex_core::net", lv::trace},
      {"info,talvex_core::net=trace", "talvex_core::storage", lv::info},
      {"talvex_core=debug,talvex_core::net=off", "talvex_core::net", lv::off},
      {"talvex_core=debug", "other", lv::err},
      {"talvex_core", "talvex_core::tray", lv::trace},
      {" error , talvex_desktop = info ,", "talvex_desktop", lv::info},
  };
  for (const auto& c : cases) {
    const auto f = LogFilter::parse(c.filter);
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->level_for(c.target), c.expected) << c.filter << " / " << c.target;
  }
  for (const char* bad : {"talvex_core=loud", "=debug", "talvex_core=", "a b", "talvex_core[span]=info"}) {
    EXPECT_FALSE(LogFilter::parse(bad).has_value()) << bad;
  }
}

TEST(LogFilter, EnvironmentOrDefault) {
  ::setenv(kLogFilterVar, "warn", 1);
  EXPECT_EQ(LogFilter::from_env().level_for("talvex_core"), lv::warn);
  ::setenv(kLogFilterVar, "talvex_core=loud", 1);
  EXPECT_EQ(LogFilter::from_env().level_for("talvex_core"), lv::debug);
  EXPECT_EQ(LogFilter::from_env().level_for("other"), lv::info);
  ::unsetenv(kLogFilterVar);
  EXPECT_EQ(LogFilter::from_env().level_for("talvex_core::net"), lv::debug);
}

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hour = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hour};
}

TEST(LogFiles, NamedByTheUtcDate) {
  EXPECT_EQ(log_file_name(utc(2026, 12, 14, 23)), "talvex.log.2026-12-14");
  EXPECT_EQ(log_file_name(utc(2027, 1, 5)), "talvex.log.2027-01-05");
}

void touch(const fs::path& p, int age_hours) {
  std::ofstream(p) << "x\n";
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age_hours));
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Ten dated log files, newest first by write time, and a file that is not a log.
void fill_old_logs(const fs::path& logs) {
  fs::create_directories(logs);
  for (int i = 0; i < 10; ++i) touch(logs / log_file_name(utc(2020, 1, 10 - i)), 24 * (i + 1));
  touch(logs / "notes.txt", 24 * 100);
}

std::set<std::string> newest_seven() {
  std::set<std::string> kept;
  for (int i = 0; i < 7; ++i) kept.insert(log_file_name(utc(2020, 1, 10 - i)));
  return kept;
}

TEST(LogFiles, PruningKeepsTheSevenMostRecentlyWritten) {
  talvex::testing::TempDir dir;
  fill_old_logs(dir.path());
  prune_log_files(dir.path());
  auto expected = newest_seven();
  expected.insert("notes.txt");
  EXPECT_EQ(names_in(dir.path()), expected);
  prune_log_files(dir.path() / "missing");  // nothing to list: nothing happens
}

using talvex::testing::read_text;

// A day's file ends at its limit with one line that says so, counting what an earlier run of
// the same day wrote; the next day's file starts empty again.
TEST(LogFiles, ADayFileStopsAtItsLimit) {
  talvex::testing::TempDir dir;
  constexpr std::size_t kLimit = 4096;
  const auto now = std::chrono::system_clock::now();
  const fs::path today = dir.path() / log_file_name(now);
  std::ofstream(today) << std::string(999, 'e') << '\n';  // an earlier run's lines

  auto sink = std::make_shared<DailyFileSink>(dir.path(), kLimit);
  std::string error;
  ASSERT_TRUE(sink->start(error)) << error;
  sink->set_pattern("%l %n: %v");
  spdlog::logger logger("cap_test", sink);
  const std::string line(90, 'x');
  for (int i = 0; i < 1000; ++i) logger.log(now, spdlog::source_loc{}, lv::info, line);
  sink->wait_idle();

  const std::string text = read_text(today);
  const std::string note = "warning talvex_core: this log file has reached its limit of 4096 bytes; nothing more is "
                           "written to it until the next day (UTC)\n";
  EXPECT_LE(text.size(), kLimit);
  ASSERT_GE(text.size(), note.size() + 1000);
  EXPECT_EQ(text.substr(text.size() - note.size()), note);
  // Whole lines up to the note, as many as leave room for it.
  const std::string each = "info cap_test: " + line + "\n";
  const std::string lines = text.substr(1000, text.size() - 1000 - note.size());
  ASSERT_EQ(lines.size() % each.size(), 0u);
  for (std::size_t at = 0; at < lines.size(); at += each.size()) ASSERT_EQ(lines.substr(at, each.size()), each);
  EXPECT_GE(text.size(), kLimit - 256 - each.size()) << "filled to within a line and the note's room";

  const auto tomorrow = now + std::chrono::hours(24);
  logger.log(tomorrow, spdlog::source_loc{}, lv::info, "a new day");
  sink->wait_idle();
  EXPECT_EQ(read_text(dir.path() / log_file_name(tomorrow)), "info cap_test: a new day\n");
  EXPECT_EQ(read_text(today), text);
}

// The whole set-up once per process: the first installation is the one that stays.
TEST(Logging, WritesTheDailyFileThroughTheFilter) {
  talvex::testing::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  fill_old_logs(logs);
  ::unsetenv(kLogFilterVar);
  auto early = log::get("talvex_desktop");  // made before the set-up: gets its sinks too
  // Today's file as an older build left it, readable by all: it is made private.
  const std::string today = log_file_name(std::chrono::system_clock::now());
  std::ofstream(logs / today).close();
  fs::permissions(logs / today, fs::perms(0644));

  init_logging(dir.path());
  log::get("talvex_core::net")->debug("net detail {}", 7);
  log::get("talvex_core::net")->trace("net trace hidden");
  log::get("sqlite")->debug("third-party debug hidden");
  early->info("desktop says hi");
  flush_logs();

  // Today's file was there already: it is one of the seven kept.
  auto expected = newest_seven();
  expected.erase(log_file_name(utc(2020, 1, 4)));
  expected.insert("notes.txt");
  expected.insert(today);
  EXPECT_EQ(names_in(logs), expected);

  const std::string text = read_text(logs / today);
  EXPECT_NE(text.find(" debug talvex_core::net: net detail 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" info talvex_desktop: desktop says hi\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour codes in the file";
  // Time stamp first: UTC date and time to the microsecond.
  ASSERT_GE(text.size(), 28u);
  EXPECT_EQ(text.substr(0, 10), today.substr(std::string(kLogFilePrefix).size() + 1));
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[26], 'Z');

  // The first line of a new UTC day begins that day's file.
  const auto tomorrow = std::chrono::system_clock::now() + std::chrono::hours(24);
  log::get("talvex_core")->log(tomorrow, spdlog::source_loc{}, lv::info, "a new day");
  flush_logs();
  const std::string next = read_text(logs / log_file_name(tomorrow));
  EXPECT_NE(next.find(" info talvex_core: a new day\n"), std::string::npos) << next;
  EXPECT_EQ(read_text(logs / today), text) << "the old day's file is left as it was";
  // Only their owner may read them.
  for (const auto& name : {today, log_file_name(tomorrow)}) {
    EXPECT_EQ(fs::status(logs / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
  }

  // A second installation keeps the first one.
  talvex::testing::TempDir other;
  init_logging(other.path());
  EXPECT_FALSE(fs::exists(other.path() / "logs"));
}

}  // namespace
}  // namespace talvex::app

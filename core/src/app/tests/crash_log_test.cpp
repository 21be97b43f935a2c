/*
 * Runs the probe program as a child process that crashes in a chosen way, then checks the signal
 * that ended it, its standard error and the report in its data directory. run_probe waits for the
 * child to end, so crash_logs and lines_of can read what it left as soon as it returns. Each run
 * gets a TempDir of its own, so no check meets another run's reports.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "talvex/testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int signal = 0;   // the signal that ended the probe, 0 when it exited
  std::string err;  // its standard error
};

// The crash needs a process of its own, since its signal would end the test runner too. Standard
// error goes to a file in `scratch`, outside the data directory the tests list, and is read once
// the child is gone.
Outcome run_probe(const std::string& dir, const std::string& how, const fs::path& scratch) {
  const std::string err_path = (scratch / ("stderr-" + how)).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{TALVEX_CRASH_PROBE, dir, how};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn; the
  // null ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, TALVEX_CRASH_PROBE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome out;
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  std::ifstream in(err_path);
  std::stringstream ss;
  ss << in.rdbuf();
  out.err = ss.str();
  return out;
}

// The directory is listed in no particular order, so a caller that expects several reports has to
// search them.
std::vector<fs::path> crash_logs(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("talvex-crash-")) found.push_back(e.path());
  }
  return found;
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct CrashCase {
  std::string how;
  int signal;
  std::string payload;
  std::string previous_report;  // what the handler installed before still prints
};

TEST(CrashLog, FatalErrorsInAChildProcessLeaveACrashLog) {
  // An uncaught exception ends in std::terminate and so in SIGABRT, whatever was thrown. An empty
  // last field is found in any output, so it checks nothing.
  const std::vector<CrashCase> cases{
      {"throw-text", SIGABRT, "payload: storage exploded", "terminate called after throwing"},
      {"throw-number", SIGABRT, "payload: <non-string panic payload>", "terminate called after throwing"},
      {"thread", SIGABRT, "payload: worker failed", "terminate called after throwing"},
      {"segv", SIGSEGV, "payload: fatal signal 11 (SIGSEGV)", ""},
      {"abort", SIGABRT, "payload: fatal signal 6 (SIGABRT)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    talvex::testing::TempDir dir;
    const auto data = dir.path() / "data";
    fs::create_directories(data);
    const Outcome out = run_probe(data.string(), c.how, dir.path());
    EXPECT_EQ(out.signal, c.signal);

    const auto logs = crash_logs(data);
    ASSERT_EQ(logs.size(), 1u);
    const std::string name = logs[0].filename().string();
    // Cuts the 13 characters of "talvex-crash-" and the 4 of ".log": a name of 27 characters
    // leaves the 10 digits of its seconds.
    const std::string secs = name.substr(13, name.size() - 13 - 4);
    EXPECT_TRUE(name.ends_with(".log"));
    EXPECT_FALSE(secs.empty());
    EXPECT_EQ(secs.find_first_not_of("0123456789"), std::string::npos);

    const auto lines = lines_of(logs[0]);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "talvex 0.2.13 crashed at " + secs);
    EXPECT_EQ(lines[1], "location: <unknown>");
    EXPECT_EQ(lines[2], c.payload);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "backtrace:");
    // The frames differ between builds and machines, so the first only has to be there.
    EXPECT_NE(lines[5], "");

    EXPECT_NE(out.err.find("[talvex] crash log written to " + logs[0].string() + "\n"), std::string::npos)
        << out.err;
    EXPECT_NE(out.err.find(c.previous_report), std::string::npos) << out.err;
  }
}

// Reports already written in the second of a crash stay as they are: the new one gets "-1".
TEST(CrashLog, ACrashInTheSameSecondKeepsTheEarlierLog) {
  talvex::testing::TempDir dir;
  const auto data = dir.path() / "data";
  fs::create_directories(data);
  const long long now = static_cast<long long>(std::time(nullptr));
  std::vector<fs::path> earlier;
  // The probe crashes a little after `now` is read, so the names of 12 seconds are taken, from one
  // before to ten after; a crash later than that would find its plain name free.
  for (long long t = now - 1; t <= now + 10; ++t) {
    earlier.push_back(data / ("talvex-crash-" + std::to_string(t) + ".log"));
    std::ofstream(earlier.back()) << "earlier report\n";
  }
  const Outcome out = run_probe(data.string(), "segv", dir.path());
  EXPECT_EQ(out.signal, SIGSEGV);
  for (const auto& p : earlier) EXPECT_EQ(lines_of(p), std::vector<std::string>{"earlier report"}) << p;
  const auto logs = crash_logs(data);
  ASSERT_EQ(logs.size(), earlier.size() + 1);
  std::vector<fs::path> added;
  for (const auto& p : logs) {
    if (std::find(earlier.begin(), earlier.end(), p) == earlier.end()) added.push_back(p);
  }
  ASSERT_EQ(added.size(), 1u);
  const std::string name = added[0].filename().string();
  ASSERT_TRUE(name.ends_with("-1.log")) << name;
  // Here the tail is "-1.log", 6 characters; the report's first line still gives the seconds
  // without the "-1".
  const std::string secs = name.substr(13, name.size() - 13 - 6);
  EXPECT_EQ(lines_of(added[0]).at(0), "talvex 0.2.13 crashed at " + secs);
}

TEST(CrashLog, WithoutADataDirectoryThePreviousHandlerStillReports) {
  talvex::testing::TempDir dir;
  // The probe takes "-" as no directory at all, so only the earlier handler is left to print the
  // exception's text.
  const Outcome out = run_probe("-", "throw-text", dir.path());
  EXPECT_EQ(out.signal, SIGABRT);
  EXPECT_EQ(out.err.find("[talvex] crash log written to"), std::string::npos);
  EXPECT_NE(out.err.find("storage exploded"), std::string::npos) << out.err;
}

TEST(CrashLog, AnUnwritableDirectoryPrintsNothing) {
  talvex::testing::TempDir dir;
  // The test never creates this folder; the probe must still die of its own signal.
  const Outcome out = run_probe((dir.path() / "missing").string(), "segv", dir.path());
  EXPECT_EQ(out.signal, SIGSEGV);
  EXPECT_EQ(out.err.find("[talvex] crash log written to"), std::string::npos);
}

}  // namespace

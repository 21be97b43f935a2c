#pragma once
// A child process with a line protocol over pipes: the parent writes commands to its stdin
// and reads answers from a pipe the child finds at descriptor 3. The child's stdout and
// stderr go to a log file, so that nothing the libraries print mixes with the answers.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex::bench {

// The descriptor on which a child writes its answers.
inline constexpr int kAnswerFd = 3;

// In a child: writes one answer line on kAnswerFd.
void answer(const std::string& line);

class ChildProcess {
 public:
  // Starts `argv` with the parent's environment changed by `env` (an empty value removes
  // the variable), on the CPUs `cpus` names (the parent's when empty). Throws
  // std::runtime_error when it cannot start.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& log_file, const std::vector<int>& cpus = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::chrono::steady_clock::time_point started() const { return started_; }
  // The same, in the steady_clock nanoseconds of now_ns() and of the children's answers.
  std::int64_t started_ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(started_.time_since_epoch()).count();
  }

  void write_line(const std::string& line);
  // The next answer line, or none when the time is up or the child closed its end.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // The next line whose first word is `word`; other lines before it are dropped.
  std::optional<std::string> expect(const std::string& word, std::chrono::milliseconds limit);

  // SIGTERM, then SIGKILL after `grace`; returns the exit status (-1: killed or unknown).
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // SIGKILL at once, as a crash would end it, and reaps it.
  void kill_now();
  // Waits up to `limit` for the child to end by itself.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string buffer_;
  std::chrono::steady_clock::time_point started_;
};

// Resident set size and its peak of a process, in KiB (from /proc/<pid>/status); 0 when unreadable.
struct Memory {
  long rss_kib = 0;
  long peak_kib = 0;
};
Memory memory_of(pid_t pid);

// CPU time of the calling thread (the UI thread when called there) and of the whole process.
struct CpuTimes {
  std::int64_t ui_ns = 0;
  std::int64_t process_ns = 0;
};
CpuTimes cpu_now();

// The CPUs this process may run on, two by two in their order (the last alone when their
// number is odd). A start-up measured beside its anchor runs on the same pair as the anchor:
// the CPUs of a virtual machine can differ in speed several times over, and change.
std::vector<std::vector<int>> cpu_pairs();

// CLOCK_MONOTONIC in nanoseconds: steady_clock, comparable between processes of one machine.
std::int64_t now_ns();

}  // namespace talvex::bench

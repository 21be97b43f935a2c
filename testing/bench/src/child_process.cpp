/*
 * Starts a program with its stdin, answer descriptor and log wired up, exchanges lines with it and
 * sees to its end. The constructor prepares everything before the fork; afterwards read_line
 * collects pipe data in buffer_, and expect filters the lines it returns. The ways to end a child
 * all go through wait_exit, which reaps it and records the result in exited_ and status_. The free
 * functions read the memory, CPU and clock figures used beside it.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "talvex/testing/cpus.hpp"

extern char** environ;

namespace talvex::bench {
namespace {

std::runtime_error os_error(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

void answer(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  // A write may take only part of the text; on an error the rest of the line is dropped silently.
  while (done < text.size()) {
    const auto n = ::write(kAnswerFd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& log_file, const std::vector<int>& cpus) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  // The strings are complete before any pointer to them is taken, since growing the vector would
  // move them, and before the fork, since the child must not allocate.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  std::vector<char*> env_ptrs;
  for (auto& e : env_text) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps these ends out of other children; a stray copy of the write end would hide
  // this child's end of file from read_line. The copies dup2 makes for the child do not carry the
  // flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw os_error("pipe");
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw os_error("pipe");
  const int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) throw os_error("open " + log_file.string());

  cpu_set_t cpu_set;
  CPU_ZERO(&cpu_set);
  for (const int cpu : cpus) CPU_SET(cpu, &cpu_set);

  // Taken before the fork, so that fork and exec count towards the start-up times.
  started_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ < 0) throw os_error("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    ::dup2(in_pipe[0], 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    // Copied last, because an earlier descriptor may itself be number 3: with only 0 to 2 open,
    // in_pipe gets 3 and 4. If the write end is already 3, dup2 onto itself would leave
    // close-on-exec set, so the flag is cleared by hand.
    if (out_pipe[1] == kAnswerFd) {
      ::fcntl(kAnswerFd, F_SETFD, 0);
    } else {
      ::dup2(out_pipe[1], kAnswerFd);
    }
    ::setpgid(0, 0);
    // The parent sees a failure here as exit status 126, and a failed execve as 127.
    if (!cpus.empty() && ::sched_setaffinity(0, sizeof cpu_set, &cpu_set) != 0) ::_exit(126);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(log_fd);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
}

ChildProcess::~ChildProcess() {
  stop();
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
}

// Throws when the child no longer reads, provided SIGPIPE is ignored in this process; otherwise
// the signal arrives first.
void ChildProcess::write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(to_child_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw os_error("write to child");
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered lines are served before the clock is checked. A chunk "frame 12\nrea" yields "frame
    // 12" and keeps "rea" for the next call.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would wait without end.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{from_child_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const auto n = ::read(from_child_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ChildProcess::expect(const std::string& word, std::chrono::milliseconds limit) {
  // One deadline covers all the lines read, so a chatty child cannot extend it.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = read_line(left);
    if (!line) return std::nullopt;
    // For "frame" this accepts "frame" and "frame 12" but not "frames 12".
    if (line->compare(0, word.size(), word) == 0 && (line->size() == word.size() || (*line)[word.size()] == ' ')) {
      return line;
    }
  }
}

// None means still running; -1 is a result, for a child ended by a signal or whose status is lost.
// A limit of zero checks once.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return status_;
  if (exited_) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be given to another process, so stop and kill_now check this flag
      // before they signal.
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    // There is no such child left to wait for; status_ keeps its -1.
    if (r < 0) {
      exited_ = true;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  // Makes a second call harmless, as when the destructor follows an explicit stop.
  if (pid_ <= 0 || exited_) return status_;
  ::kill(pid_, SIGTERM);
  if (auto s = wait_exit(grace)) return *s;
  ::kill(pid_, SIGKILL);
  return wait_exit(std::chrono::milliseconds(5000)).value_or(-1);
}

void ChildProcess::kill_now() {
  if (pid_ <= 0 || exited_) return;
  ::kill(pid_, SIGKILL);
  wait_exit(std::chrono::milliseconds(5000));
}

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Goes word by word, so other fields and units are read as keys and match nothing.
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> m.rss_kib;
    } else if (key == "VmHWM:") {
      in >> m.peak_kib;
    }
  }
  return m;
}

std::vector<std::vector<int>> cpu_pairs() {
  std::vector<std::vector<int>> pairs;
  for (const int cpu : talvex::testing::allowed_cpus()) {
    // Allowed CPUs 0, 1, 2, 3 and 6 give {0, 1}, {2, 3} and {6}.
    if (pairs.empty() || pairs.back().size() == 2) pairs.emplace_back();
    pairs.back().push_back(cpu);
  }
  // The one empty set lets callers rely on having an entry; ChildProcess takes it as no pinning.
  if (pairs.empty()) pairs.emplace_back();
  return pairs;
}

CpuTimes cpu_now() {
  auto read = [](clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    // Widened to 64 bits before the multiplication, which a narrower type could overflow.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return {read(CLOCK_THREAD_CPUTIME_ID), read(CLOCK_PROCESS_CPUTIME_ID)};
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace talvex::bench

/*
 * Adds up the kernel's per-thread switch counters from /proc before and after a sleep and turns
 * each process's growth into a rate, in the order of the given pids.
 */
#include "idle_switches.hpp"

#include <dirent.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace talvex::bench {

namespace {

// Context switches of each thread of a process so far, by thread id: each one is a wake-up or a
// preemption.
std::map<std::string, long> context_switches(pid_t pid) {
  std::map<std::string, long> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  // A process that has gone gives an empty map; if that is the second sample, its rate is 0.
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    long& total = out[entry->d_name];
    for (std::string line; std::getline(status, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const auto key = line.substr(0, colon);
      if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches") total += std::stol(line.substr(colon + 1));
    }
  }
  ::closedir(dir);
  return out;
}

}  // namespace

std::vector<double> switches_per_second(const std::vector<pid_t>& pids, std::chrono::seconds span) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::map<std::string, long>> before;
  for (pid_t p : pids) before.push_back(context_switches(p));
  const auto from = Clock::now();
  std::this_thread::sleep_for(span);
  const double took = std::chrono::duration<double>(Clock::now() - from).count();
  std::vector<double> out;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    long grew = 0;
    for (const auto& [tid, now] : context_switches(pids[i])) {
      auto was = before[i].find(tid);
      // A thread new since the first sample counts from 0, and one that ended is not visited.
      // Going from 10 to 25 plus a new thread's 4 makes 19, or 9.5 a second over 2 s.
      grew += now - (was == before[i].end() ? 0 : was->second);
    }
    // Divides by the measured time, since a sleep may overrun its span.
    out.push_back(static_cast<double>(grew) / took);
  }
  return out;
}

}  // namespace talvex::bench

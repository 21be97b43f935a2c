/*
 * Sets up flooding friends and a nearly full disk, then measures how the program's resident memory
 * behaves over repeated floods. The flooders' seeds are kept from befriending to the rounds, so
 * each round starts new processes under identities the account already knows. Memory is read
 * before the rounds, at each flood's end, after a pause and after a forced trim.
 */
#include "reconnect_flood.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>

#include "child_process.hpp"
#include "driver_lines.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/testing/netns.hpp"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace talvex::bench {

std::vector<Flooder> befriend_flooders(const Account& account, int count) {
  std::vector<Flooder> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(make_flooder());
    // Only the id is filled in on the flooder's side, and numbering starts at 1, as in the log
    // names flooder-1.log and so on.
    befriend(account, Account{{}, out.back().id}, "Flooder " + std::to_string(i + 1));
  }
  return out;
}

// Writes whole 64 KiB blocks, so up to one block more than `left` can stay free: with 200000 bytes
// free and 100000 to leave, one block of 65536 is written. The filler file stays in `folder`;
// nothing is written if free space is already at or below `left`.
void leave_free(const fs::path& folder, std::uintmax_t left) {
  const auto free = fs::space(folder).available;
  if (free <= left) return;
  std::ofstream out(folder / "filler", std::ios::binary);
  const std::string block(1 << 16, 'f');
  for (std::uintmax_t n = 0; n + block.size() <= free - left; n += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // A failed write leaves the stream in error, so this one check covers the whole loop as well as
  // the last buffered bytes.
  if (!out.flush()) throw std::runtime_error("cannot fill " + folder.string());
}

namespace {

double mb(long kib) { return static_cast<double>(kib) / 1024.0; }

// What the process keeps once glibc has given back every free page: malloc_trim(0) called in it
// from outside (gdb).
void trim_from_outside(pid_t pid) {
  // The cast tells gdb the return type, which it may not know without libc's debug information.
  const std::string cmd = "gdb -p " + std::to_string(pid) + " -batch -ex 'call (int)malloc_trim(0)' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("gdb could not call malloc_trim in the program");
}

}  // namespace

void run_reconnect_flood(const ReconnectFlood& r, pid_t pid, const Account& account, const std::vector<Flooder>& flooders,
                         const std::string& relay_url, int netns, const fs::path& log_dir) {
  const std::string to = records::endpoint_id_hex(account.id);
  const long before = memory_of(pid).rss_kib;
  long flooded = 0;  // the most at a round's flood end
  for (int round = 1; round <= r.rounds; ++round) {
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (std::size_t i = 0; i < flooders.size(); ++i) {
      const std::vector<std::string> argv{TALVEX_BENCH_BIN, "flood", "--seed", flooders[i].seed_hex, "--to", to,
                                          "--seconds", std::to_string(r.flood_s), "--bytes", std::to_string(r.bytes)};
      // A child inherits the network namespace it is started in, so the launch itself must run
      // inside `netns`.
      running.push_back(talvex::testing::in_netns(netns, [&] {
        return std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{{"TALVEX_RELAY", relay_url}},
                                              log_dir / ("flooder-" + std::to_string(i + 1) + ".log"));
      }));
    }
    for (auto& f : running) {
      if (!f->expect("flooding", std::chrono::milliseconds(60000))) throw std::runtime_error("a flooder did not connect");
    }
    for (auto& f : running) {
      // The limit is the flood's length plus 30 s of slack: 35000 ms for a 5 s flood.
      if (!f->expect("flood-sent", std::chrono::milliseconds((r.flood_s + 30) * 1000))) {
        throw std::runtime_error("a flooder did not end its flood");
      }
    }
    // Read before waiting for the exits, and kept as the maximum over the rounds.
    flooded = std::max(flooded, memory_of(pid).rss_kib);
    // Each waits for acknowledgements that do not come under the floor, then closes.
    for (auto& f : running) {
      if (!f->wait_exit(std::chrono::milliseconds(60000))) throw std::runtime_error("a flooder did not end");
    }
    progress("round " + std::to_string(round) + " over: RSS " + std::to_string(mb(memory_of(pid).rss_kib)) + " MB");
  }
  std::this_thread::sleep_for(seconds(r.after_s));
  // Must be read before the trim, which changes the very figure being measured.
  const long after = memory_of(pid).rss_kib;
  trim_from_outside(pid);
  const long trimmed = memory_of(pid).rss_kib;
  std::printf("%d friends flooding the program while its store's disk is under the free-space floor, %d rounds of\n"
              "%ld s each (chats of %s), every friend connecting again each round:\n"
              "  RSS %.1f MB before the first round, at most %.1f MB as a flood ended\n"
              "  RSS %.1f MB %ld s after the last round; %.1f MB after an outside malloc_trim(0) (the anchor)\n",
              r.friends, r.rounds, r.flood_s,
              r.bytes > 0 ? (std::to_string(r.bytes) + " bytes").c_str() : "a short numbered text", mb(before), mb(flooded), mb(after), r.after_s, mb(trimmed));
}

}  // namespace talvex::bench

#pragma once
// A friend's chat flood: a raw session that writes Chat frames as fast as QUIC takes them
// (run_flooder, `talvex-bench flood`), and the section that runs it against A while B chats
// with A, reported beside the same span without the flood (run_flood).
#include <filesystem>
#include <map>
#include <string>

#include "accounts.hpp"
#include "child_process.hpp"

namespace talvex::bench {

//   talvex-bench flood --seed <hex> --to <endpoint id> --seconds N [--bytes N]   (relay from TALVEX_RELAY)
// Chats of N bytes each (default: a short numbered text).
// Answers: flooding <t> once its Hello is written, flood-sent <frames> <t> when the time is
// up, flood-acked <acks> <t> once the acknowledgements stop coming.
int run_flooder(int argc, char** argv);

struct FloodSetup {
  std::filesystem::path self;
  std::filesystem::path log_dir;
  std::map<std::string, std::string> env;  // the flooder's: the relay
  Flooder flooder;
  records::EndpointId a_id{};
  std::filesystem::path a_store;  // A's store file
  long seconds = 30;
  long bytes = 0;  // of each chat's text; 0: a short numbered one
};

// A and B are up, friends, each with the other's chat open: B sends A a message every 250 ms,
// first without the flood and then with it, starting at `first_seq`. Returns the report.
std::string run_flood(const FloodSetup& setup, ChildProcess& a, ChildProcess& b, long first_seq);

}  // namespace talvex::bench

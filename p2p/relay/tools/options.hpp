#pragma once
// The command line of talvex-relay.
#include <string>
#include <variant>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/relay/relay_server.hpp"

namespace talvex::relay {

struct Options {
  RelayServerConfig server;
  std::string port_file;  // written with the bound port once listening
  std::string log_level = "info";
};

struct ShowHelp {};

// Options to run with, or a request for the help text.
Result<std::variant<Options, ShowHelp>> parse_options(const std::vector<std::string>& args);

std::string help_text();

}  // namespace talvex::relay

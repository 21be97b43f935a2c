#pragma once
// A throwaway certificate authority and a server certificate it signed, as PEM files.
#include <string>

#include "talvex/testing/temp_dir.hpp"

namespace talvex::relay::testing {

using talvex::testing::TempDir;

struct TestCerts {
  std::string ca_file;    // the CA certificate: what a client is told to trust
  std::string cert_file;  // server certificate for `dns_name` only
  std::string key_file;   // its private key
};

// Writes the files into `dir` with names starting with `prefix`.
TestCerts make_test_certs(const TempDir& dir, const std::string& prefix, const std::string& dns_name);

}  // namespace talvex::relay::testing

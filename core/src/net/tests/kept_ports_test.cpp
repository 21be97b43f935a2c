#include "talvex/net/kept_ports.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace talvex::net {
namespace {

struct TempFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("talvex-ports-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ~TempFile() { std::filesystem::remove(path); }
  void write(const std::string& text) const { std::ofstream(path) << text; }
};

TEST(KeptPorts, TheBoundPortsComeBackInTheirOrder) {
  TempFile f;
  keep_ports(f.path, {{asio::ip::address_v4::any(), 40001}, {asio::ip::address_v6::any(), 40002}});
  EXPECT_EQ(load_kept_ports(f.path), (std::vector<std::uint16_t>{40001, 40002}));
  keep_ports(f.path, {{asio::ip::address_v4::any(), 40003}});
  EXPECT_EQ(load_kept_ports(f.path), (std::vector<std::uint16_t>{40003}));
}

TEST(KeptPorts, AMissingOrDamagedFileKeepsNone) {
  TempFile f;
  EXPECT_TRUE(load_kept_ports(f.path).empty());
  for (const char* text : {"", "abc", "40001 x", "70000", "40001junk", "-5"}) {
    f.write(text);
    EXPECT_TRUE(load_kept_ports(f.path).empty()) << text;
  }
}

}  // namespace
}  // namespace talvex::net

/*
 * Writes bound endpoints to a file with keep_ports and reads the port numbers back with
 * load_kept_ports, checking order, replacement, file rights and bad content. Each test works on a
 * TempFile of its own, removed when the test ends.
 */
#include "talvex/net/kept_ports.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace talvex::net {
namespace {

struct TempFile {
  // The process id and test name keep runs side by side off each other's file.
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

// Like every file of the data directory: the owner's alone, whatever the umask, also when the
// file or its part was there before with wider rights.
TEST(KeptPorts, TheFileIsTheOwnersAloneWhateverTheUmask) {
  TempFile f;
  // With a umask of 0 nothing is masked off, so the 0600 expected below has to come from
  // keep_ports itself.
  const mode_t umask_before = ::umask(0);
  f.write("40001\n");
  ::chmod(f.path.c_str(), 0666);
  // A part an older run left behind.
  const auto part = f.path.string() + ".part";
  std::ofstream(part) << "4";
  ::chmod(part.c_str(), 0666);
  // The first pass meets the 0666 file and part, the second whatever the first left.
  for (int port : {40002, 40003}) {
    keep_ports(f.path, {{asio::ip::address_v4::any(), static_cast<std::uint16_t>(port)}});
    struct stat st {};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << port;
  }
  ::umask(umask_before);
  EXPECT_EQ(load_kept_ports(f.path), (std::vector<std::uint16_t>{40003}));
}

TEST(KeptPorts, AMissingOrDamagedFileKeepsNone) {
  TempFile f;
  EXPECT_TRUE(load_kept_ports(f.path).empty());
  // One bad entry costs the whole file: "40001 x" does not yield 40001, and 70000 is past the
  // 16-bit limit of 65535.
  for (const char* text : {"", "abc", "40001 x", "70000", "40001junk", "-5"}) {
    f.write(text);
    EXPECT_TRUE(load_kept_ports(f.path).empty()) << text;
  }
}

}  // namespace
}  // namespace talvex::net

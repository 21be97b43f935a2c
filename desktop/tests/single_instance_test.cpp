/*
 * Exercises how a second instance for the same data directory finds the first and hands over its
 * invite link. The lock decides who is first; that instance listens on a loopback port and writes
 * the number to a file, and forward_invite reads the file and connects. The listener passes links
 * to a callback, which Received turns into a queue that the tests wait on. The listener has to be
 * started before its port can be read. The last test runs the whole path with real processes.
 */
#include "talvex/desktop/single_instance.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "child_process.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvex::testing::Child;
using talvex::testing::TempDir;

TEST(InstanceLock, OneOwnerPerDataDirectory) {
  TempDir dir;
  const auto a = dir.path() / "a";
  auto first = acquire_instance_lock(a);
  ASSERT_TRUE(first.has_value());
  // Two levels: the outer value is missing on an error, the inner one when another owner holds the
  // lock.
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->owned());

  // The same process asks again, so the lock must also exclude a second holder within one process.
  auto second = acquire_instance_lock(a);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value()) << "held elsewhere";

  auto other_dir = acquire_instance_lock(dir.path() / "b");
  ASSERT_TRUE(other_dir.has_value());
  EXPECT_TRUE(other_dir->has_value());

  (*first)->release();
  // Release alone frees the directory: `first` still exists here.
  auto again = acquire_instance_lock(a);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

TEST(InstanceLock, ADirectoryThatCannotBeMadeIsAnError) {
  TempDir dir;
  // A regular file as the parent makes creating the directory fail for root as well, which missing
  // permissions would not.
  std::ofstream(dir.path() / "file") << "x";
  auto lock = acquire_instance_lock(dir.path() / "file" / "data");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().message(), "create single-instance lock");
  // The message is the outermost step; a second entry means that the cause beneath it was kept.
  EXPECT_GE(lock.error().chain().size(), 2u);
}

TEST(PortFile, Parsing) {
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases{
      {"4242", 4242},       {"  4242 \n", 4242}, {"+4242", 4242}, {"65535", 65535},
      {"0", 0},             {"-1", std::nullopt}, {"65536", std::nullopt}, {"", std::nullopt},
      {"  ", std::nullopt}, {"42a", std::nullopt}, {"++42", std::nullopt}, {"4 2", std::nullopt},
      {"+", std::nullopt},  {"99999999999999999999", std::nullopt},
  };
  // Blanks around the number and a single plus sign are allowed. 65536 is one above the 16-bit
  // range and must be refused, since cutting it to 16 bits would give 0, which is a valid result
  // here.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_port_text(text), expected) << text;
}

// Collects the links a listener hands on.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> links;

  InviteListenerOptions options(std::chrono::milliseconds timeout) {
    // The callback holds a bare `this` and runs while the test waits in next(), hence the mutex.
    // The object must live for as long as links can arrive.
    return {timeout, [this](std::string link) {
              std::lock_guard lock(mutex);
              links.push_back(std::move(link));
              cv.notify_all();
            }};
  }
  std::optional<std::string> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    // The condition is tested before waiting, so a link that came before the call is returned at
    // once, and a spurious wake-up does not end the wait.
    if (!cv.wait_for(lock, timeout, [this] { return !links.empty(); })) return std::nullopt;
    std::string link = links.front();
    links.pop_front();
    return link;
  }
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The descriptor goes to the caller, who has to close it.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void send_raw(std::uint16_t port, const std::string& bytes) {
  const int fd = connect_to(port);
  // With MSG_NOSIGNAL a connection closed by the listener gives an error here instead of a SIGPIPE
  // that would end the test program.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::uint16_t read_port(const fs::path& dir) {
  std::ifstream in(invite_port_path(dir));
  std::string text;
  in >> text;
  // Needs a port file with a valid number, so call it after a successful start.
  return *parse_port_text(text);
}

TEST(InviteListener, ServesOneMessagePerConnection) {
  TempDir dir;
  Received got;
  ASSERT_TRUE(start_invite_listener(dir.path(), got.options(300ms)).has_value());
  const std::uint16_t port = read_port(dir.path());
  EXPECT_EQ(fs::status(invite_port_path(dir.path())).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_TRUE(forward_invite(dir.path(), "  talvex://add/@river \n"));
  EXPECT_EQ(got.next(), "talvex://add/@river");

  // A silent client that keeps its connection open is dropped after the read time-out.
  const int silent = connect_to(port);
  EXPECT_TRUE(forward_invite(dir.path(), "talvex://add/@after-silent"));
  // next() waits up to 5 seconds, well above the 300 ms for which the silent connection may hold
  // up the listener.
  EXPECT_EQ(got.next(), "talvex://add/@after-silent");
  ::close(silent);

  // Empty, blank and non-UTF-8 messages are dropped; the next one still arrives.
  send_raw(port, "");
  send_raw(port, " \t\n");
  // The byte 0xff occurs nowhere in valid UTF-8.
  send_raw(port, "talvex://add/\xff\xfe");
  // Only the first 8192 bytes are read.
  send_raw(port, "talvex://add/" + std::string(9000 - 13, 'a'));
  // Links queue in order of arrival, so one of the three messages before would have come out here
  // first had it not been dropped. This one was sent with 9000 bytes, 13 of them the prefix.
  const auto long_link = got.next();
  ASSERT_TRUE(long_link.has_value());
  EXPECT_EQ(long_link->size(), kInviteMaxBytes);
  // A cut through a character makes the message invalid.
  send_raw(port, std::string(8191, 'a') + "\xd0\xb6");
  EXPECT_TRUE(forward_invite(dir.path(), "talvex://add/@last"));
  EXPECT_EQ(got.next(), "talvex://add/@last");
  EXPECT_FALSE(got.next(100ms).has_value());
}

// Run in a child process, which may use up all of its descriptors.
void accept_failures_with_no_descriptors_left(const fs::path& dir) {
  Received got;
  // Each failure of the set-up has its own exit code, apart from the 0 and 1 of the measurement.
  if (!start_invite_listener(dir, got.options(300ms))) _exit(2);
  // Connected before the descriptors run out, as the client's socket needs one itself.
  const int waiting = connect_to(read_port(dir));
  if (waiting < 0) _exit(3);
  // Every descriptor taken: the pending connection cannot be accepted, again and again.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // A low soft limit lets the loop below reach it after a few calls.
  limit.rlim_cur = 64;
  setrlimit(RLIMIT_NOFILE, &limit);
  while (::dup(0) >= 0) {
  }
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  // One second of waiting is set against the processor time used in it: a loop retrying without a
  // pause could use up to about 1000 ms, one that sleeps between attempts stays below 50.
  std::this_thread::sleep_for(1s);
  getrusage(RUSAGE_SELF, &after);
  const auto cpu_ms = [](const rusage& u) {
    // User and system time together, in milliseconds: 30000 and 12000 microseconds give 42.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
  };
  _exit(cpu_ms(after) - cpu_ms(before) < 50 ? 0 : 1);
}

TEST(InviteListener, BacksOffWhileAcceptingKeepsFailing) {
  TempDir dir;
  EXPECT_EXIT(accept_failures_with_no_descriptors_left(dir.path()), ::testing::ExitedWithCode(0), "");
}

TEST(ForwardInvite, SaysWhyNothingWasSent) {
  TempDir dir;
  // A wait of 0 ms makes the missing file an immediate error instead of something to wait for.
  auto none = forward_invite(dir.path(), "talvex://add/@x", 0ms);
  ASSERT_FALSE(none.has_value()) << "no port file";
  EXPECT_EQ(none.error().full(), kNoListenerYet);
  std::ofstream(invite_port_path(dir.path())) << "-1";
  auto no_port = forward_invite(dir.path(), "talvex://add/@x", 0ms);
  ASSERT_FALSE(no_port.has_value());
  EXPECT_EQ(no_port.error().full(), invite_port_path(dir.path()).string() + " holds no port");
  // A stale port: nobody listens there any more.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Port 0 in the bind lets the kernel pick a free port, and getsockname tells which. Closing the
  // socket then leaves a number where nobody listens.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The file holds the number as decimal text in host byte order, while sin_port is in network
  // order.
  std::ofstream(invite_port_path(dir.path()), std::ios::trunc) << ntohs(addr.sin_port);
  auto refused = forward_invite(dir.path(), "talvex://add/@x", 0ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().full(), "connect to port " + std::to_string(ntohs(addr.sin_port)) + ": Connection refused");
}

TEST(ForwardInvite, WaitsForAListenerThatStartsMeanwhile) {
  TempDir dir;
  Received got;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  Result<void> sent;
  std::thread forwarding([&] {
    // The kernel's thread id, as sleeping() takes a pid_t and not a std::thread::id.
    tid = ::gettid();
    // A plain variable is enough for the result, since the test reads it after join().
    sent = forward_invite(dir.path(), "talvex://add/@late", 60s);
    done = true;
  });
  // Once it has looked for the port file and found none, it waits.
  while (!done && (tid == 0 || !talvex::testing::sleeping(tid))) std::this_thread::yield();
  ASSERT_TRUE(start_invite_listener(dir.path(), got.options(300ms)).has_value());
  forwarding.join();
  EXPECT_TRUE(sent.has_value()) << sent.error().full();
  EXPECT_EQ(got.next(), "talvex://add/@late");
}

// On a full disk the port file cannot be written: an earlier run's goes all the same, so that a
// later instance is told there is no listener instead of sending its link to an old port.
TEST(InviteListener, APortFileOfAnEarlierRunGoesAlsoWhenNoneCanBeWritten) {
  TempDir dir;
  const fs::path folder = dir.path() / "disk";
  fs::create_directories(folder);
  talvex::testing::DiskHere disk(folder, "tmpfs", "size=" + std::to_string(1 << 20));
  // Mounting needs rights that some machines do not give, so the test is skipped there.
  if (!disk.mounted()) GTEST_SKIP() << "no mount namespace for a small disk here";
  // Linked elsewhere too, so that its removal gives no room back.
  std::ofstream(folder / "earlier") << "4242";
  fs::create_hard_link(folder / "earlier", invite_port_path(folder));
  // Filled after the old port file was made, as that needs room too.
  talvex::testing::fill_up(folder / "filler");
  Received got;
  auto full = start_invite_listener(folder, got.options(300ms));
  ASSERT_FALSE(full.has_value());
  EXPECT_NE(full.error().full().find("No space left on device"), std::string::npos) << full.error().full();
  EXPECT_FALSE(fs::exists(invite_port_path(folder)));
  auto none = forward_invite(folder, "talvex://add/@x", 0ms);
  ASSERT_FALSE(none.has_value());
  // Had the old file stayed, this would be an attempt to connect to port 4242 with a different
  // error.
  EXPECT_EQ(none.error().full(), kNoListenerYet);

  fs::remove(folder / "filler");
  ASSERT_TRUE(start_invite_listener(folder, got.options(300ms)).has_value());
  // No waiting is needed: the port file is in place once the start has returned.
  EXPECT_TRUE(forward_invite(folder, "talvex://add/@room", 0ms).has_value());
  EXPECT_EQ(got.next(), "talvex://add/@room");
}

TEST(TwoInstances, TheSecondForwardsItsLinkAndExits) {
  TempDir dir;
  const std::string data = (dir.path() / "data").string();
  Child first({TALVEX_INSTANCE_PROBE, data, "--flag", "talvex://add/@from-command-line"});
  ASSERT_TRUE(first.started());
  // The first instance prints "ready" before its timer first looks at the field, so the lines come
  // in this order.
  EXPECT_EQ(first.read_line(), "ready");
  EXPECT_EQ(first.read_line(), "add_friend_input=@from-command-line");

  {
    // The probe takes the first argument that is an invite link, here one with blanks around it
    // and in the web form, whose %40 stands for "@". The one after it is ignored.
    Child second({TALVEX_INSTANCE_PROBE, data, "unrelated", " https://talvex.example/add/%40pine ",
                  "talvex://add/@not-this-one"});
    EXPECT_EQ(second.read_line(), "forwarded");
    EXPECT_EQ(second.wait(), 0);
  }
  EXPECT_EQ(first.read_line(), "add_friend_input=@pine");

  {
    Child no_link({TALVEX_INSTANCE_PROBE, data});
    // The lock is held and there is nothing to send, which still ends with status 0.
    EXPECT_EQ(no_link.read_line(), "not forwarded");
    EXPECT_EQ(no_link.wait(), 0);
  }
  {
    Child unparsable({TALVEX_INSTANCE_PROBE, data, "talvex://other"});
    // The sender forwards this link without a complaint; it is the receiving instance that finds
    // nobody to add in it.
    EXPECT_EQ(unparsable.read_line(), "forwarded");
    EXPECT_EQ(unparsable.wait(), 0);
  }
  Child quit({TALVEX_INSTANCE_PROBE, data, "talvex://add/@quit"});
  EXPECT_EQ(quit.wait(), 0);
  // A field filled by the unparsable link would have been printed before this line.
  EXPECT_EQ(first.read_line(), "add_friend_input=@quit") << "the unparsable link was dropped";
  EXPECT_EQ(first.wait(), 0);

  // Once the first has ended, a new start for the directory owns it.
  Child next({TALVEX_INSTANCE_PROBE, data, "talvex://add/@quit"});
  // "ready" is printed by the owner of the lock alone. Its own "@quit" link then ends it with 0,
  // where the probe's 20-second timer would give 3.
  EXPECT_EQ(next.read_line(), "ready");
  EXPECT_EQ(next.read_line(), "add_friend_input=@quit");
  EXPECT_EQ(next.wait(), 0);
}

}  // namespace
}  // namespace talvex::desktop

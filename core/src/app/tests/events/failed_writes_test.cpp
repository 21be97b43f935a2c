// The store refuses a friend's messages while the disk has room (its commits fail, or a file-size
// limit holds its files as a quota does): the sessions stop reading them, the store tries them
// again every few seconds rather than batch after batch, and once it takes them each arrives
// once, on the same session, without the friend sending anything again. The user is told while
// the writes fail, and the word goes once one succeeds.
#include <sqlite3.h>
#include <sys/resource.h>

#include <csignal>

#include <QWindow>

#include "commit_gate.hpp"
#include "raw_friend.hpp"
#include "talvex/app/events/disk_notice.hpp"
#include "toast_log.hpp"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
using testing::RawFriend;
using testing::run_ui_until;
namespace fs = std::filesystem;

using testing::CommitGate;

class FailedWritesTest : public testing::FloodFixture {
 protected:
  // A friend on a raw session of its own into the real network.
  struct Sending {
    Sending(FailedWritesTest& test, const testing::TestPeer& who)
        : network(test.start_network(runtime, {who})), sender(runtime, who) {}
    Runtime runtime;
    std::unique_ptr<testing::NetworkUp> network;
    RawFriend sender;
  };

  // The friend's session up and its hello answered, and the store writer's commits through
  // `gate`, which refuses them while `refuse` holds.
  std::unique_ptr<Sending> start_sending(CommitGate& gate, bool refuse) {
    const auto friend_peer = testing::peer(2);
    add_friend(friend_peer, "Friend");
    auto sending = std::make_unique<Sending>(*this, friend_peer);
    sending->sender.greet(sending->network->address);
    greeted(sending->sender);
    gate.tried = 0;
    gate.refuse = refuse;
    ModelUpdates::of(*state, shared).with_writer_connection(
        [&](storage::Connection& db) { sqlite3_commit_hook(db.handle(), &CommitGate::hook, &gate); });
    return sending;
  }
  void remove_gate() {
    ModelUpdates::of(*state, shared).with_writer_connection(
        [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
  }

 private:
  // The friend's hello answered: what the store writes for it is written, so that the commits
  // counted after this are of the friend's messages alone.
  void greeted(const RawFriend& f) {
    ASSERT_TRUE(run_ui_until([&] { return shared.connected_peers->get().count(f.id()) > 0; }));
    ModelUpdates::of(*state, shared).settle();
  }
};

// Files this process writes grow no further than `bytes`, as under a quota, until lifted.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // Past the limit a write fails with EFBIG, rather than the signal ending the process.
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit before_{};
  void (*handler_)(int) = SIG_DFL;
  bool lifted_ = false;
};

std::uintmax_t largest_file_in(const fs::path& folder) {
  std::uintmax_t largest = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
  }
  return largest;
}

TEST_F(FailedWritesTest, RefusedCommitsStopTheReadingAndAreTriedAgainEverySoOften) {
  static CommitGate gate;
  const auto sending = start_sending(gate, true);
  RawFriend& sender = sending->sender;
  auto& updates = ModelUpdates::of(*state, shared);
  const auto room = updates.writer()->store_room();

  // Far more than the session's credits and QUIC's window hold.
  constexpr std::uint64_t kSent = 6000;
  sender.start_flood(1024, kSent);
  ASSERT_TRUE(run_ui_until([&] { return !room->is_open(); }));
  const auto refused_at = std::chrono::steady_clock::now();
  const int first = gate.tried;
  // Two tries later, each one batch, at least one wait between tries has passed: refused batch
  // after batch, they would have come at once. The reader has stopped: the rest waits at the sender.
  ASSERT_TRUE(run_ui_until([&] { return gate.tried >= first + 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - refused_at, 3s) << gate.tried - first << " tries";
  EXPECT_LT(sender.written(), kSent);
  const std::string from_sender = "SELECT COUNT(*) FROM messages WHERE " + from(sender);
  EXPECT_EQ(count(from_sender), 0);
  EXPECT_TRUE(sender.acked().empty()) << "acknowledged, not stored";

  gate.refuse = false;
  ASSERT_TRUE(sender.flood_written());
  ASSERT_TRUE(run_ui_until([&] { return sender.acked().size() == kSent; })) << sender.acked().size() << " acknowledged";
  updates.settle();
  const auto stored = stored_ids(sender);
  EXPECT_EQ(stored.size(), kSent);
  EXPECT_EQ(acked_not_stored_once(sender), 0u);
  EXPECT_TRUE(room->is_open());
  remove_gate();
}

TEST_F(FailedWritesTest, AFileSizeLimitHoldsAFriendsMessagesBackAndOnceLiftedEachArrivesOnce) {
  static CommitGate gate;
  const auto sending = start_sending(gate, false);
  RawFriend& sender = sending->sender;
  auto& updates = ModelUpdates::of(*state, shared);
  const auto room = updates.writer()->store_room();

  constexpr std::uint64_t kSent = 4000;
  const std::string from_sender = "SELECT COUNT(*) FROM messages WHERE " + from(sender);
  {
    FileSizeLimit limit(largest_file_in(dir.path()) + 256 * 1024);
    sender.start_flood(2048, kSent);
    ASSERT_TRUE(run_ui_until([&] { return !room->is_open(); })) << count(from_sender) << " stored";
    // Tried again while the limit holds: what fits may go in, the rest waits on.
    const int first = gate.tried;
    ASSERT_TRUE(run_ui_until([&] { return gate.tried > first; }));
    EXPECT_LT(count(from_sender), static_cast<std::int64_t>(kSent));
    EXPECT_LT(sender.written(), kSent) << "the reader stopped";
  }
  ASSERT_TRUE(sender.flood_written());
  ASSERT_TRUE(run_ui_until([&] { return sender.acked().size() == kSent; })) << sender.acked().size() << " acknowledged";
  updates.settle();
  const auto stored = stored_ids(sender);
  EXPECT_EQ(stored.size(), kSent);
  EXPECT_EQ(acked_not_stored_once(sender), 0u);
  EXPECT_EQ(count(from_sender), static_cast<std::int64_t>(kSent)) << "each once";
  remove_gate();
}

// A friend's texts arrive while writes fail; the user opens that chat, which shows none of
// them, and leaves it. Once writes work they are stored behind the chat's read mark and stay
// unread: counted on the contact's row and by the bell, with the divider above the first of
// them at the next opening.
TEST_F(FailedWritesTest, TextsAChatOpenedMeanwhileNeverShowedStayUnread) {
  static CommitGate gate;
  const auto sending = start_sending(gate, true);
  RawFriend& sender = sending->sender;
  auto& updates = ModelUpdates::of(*state, shared);
  refresh_contacts();
  constexpr std::uint64_t kTexts = 5;
  for (std::uint64_t id = 1; id <= kTexts; ++id) {
    ASSERT_TRUE(sender.write(testing::frame_of(net::msg::Chat{id, 1, "unseen " + std::to_string(id), false})));
  }
  ASSERT_TRUE(run_ui_until([&] { return state->writes_failing(); }));
  open_conversation_of(sender.id());
  EXPECT_EQ(state->chat_messages_model().rowCount(), 0) << "none of them stored, none shown";
  shared.open_chat->set(std::nullopt);
  updates.clear_conversation();
  frame();

  gate.refuse = false;
  ASSERT_TRUE(run_ui_until([&] { return sender.acked().size() == kTexts; })) << sender.acked().size() << " acknowledged";
  ASSERT_TRUE(run_ui_until([&] { return !state->writes_failing(); }));
  frame();
  ASSERT_EQ(state->contacts_model().rows().size(), 1u);
  EXPECT_EQ(state->contacts_model().rows()[0].unread, static_cast<int>(kTexts));
  EXPECT_EQ(state->unread_total(), static_cast<int>(kTexts));
  EXPECT_EQ(state->notification_count(), static_cast<int>(kTexts)) << "the bell counts them, and nothing else";
  open_conversation_of(sender.id());
  const auto& rows = state->chat_messages_model().rows();
  ASSERT_EQ(rows.size(), kTexts);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].first_unread, i == 0) << rows[i].text.toStdString();
  remove_gate();
}

// How the store's writes fail while the disk has room.
enum class Refusal { commits, file_size };

class FailedWritesSignTest : public FailedWritesTest, public ::testing::WithParamInterface<Refusal> {};

// Writes that fail with room on the disk show their sign (the panel's notice, counted by the bell,
// the status line and a desktop notice) for as long as they fail, and it goes once one succeeds.
TEST_P(FailedWritesSignTest, ShownWhileWritesFailAndGoneOnceOneSucceeds) {
  const Refusal refusal = GetParam();
  static CommitGate gate;
  // The window is hidden: the word comes as a desktop notice too.
  QWindow hidden;
  window.window = &hidden;
  const testing::RecordedToasts recorded;
  const auto notices = [&] {
    auto shown = recorded.log->now();
    std::erase_if(shown, [](const ToastRequest& toast) { return toast.kind != ToastKind::notice; });
    return shown;
  };
  const auto sending = start_sending(gate, refusal == Refusal::commits);
  RawFriend& sender = sending->sender;
  auto& updates = ModelUpdates::of(*state, shared);
  EXPECT_FALSE(state->writes_failing());
  // What the bell counts besides the messages that came in.
  const auto signs = [&] { return state->notification_count() - state->unread_total(); };
  EXPECT_EQ(signs(), 0);

  constexpr std::uint64_t kSent = 2000;
  std::optional<FileSizeLimit> limit;
  if (refusal == Refusal::file_size) limit.emplace(largest_file_in(dir.path()) + 256 * 1024);
  sender.start_flood(2048, kSent);
  ASSERT_TRUE(run_ui_until([&] { return state->writes_failing(); })) << sender.written() << " written";
  EXPECT_EQ(state->toast_text(), writes_failing_text());
  EXPECT_FALSE(state->room_low()) << "the disk has room";
  EXPECT_EQ(signs(), 1);
  ASSERT_TRUE(run_ui_until([&] { return !notices().empty(); }));
  EXPECT_EQ(notices()[0].title, "Talvex");
  EXPECT_EQ(notices()[0].body, writes_failing_text().toStdString());
  if (refusal == Refusal::commits) {
    // Tried again and refused again: the sign stays, told once.
    EXPECT_TRUE(sender.acked().empty()) << "acknowledged, not stored";
    const int first = gate.tried;
    ASSERT_TRUE(run_ui_until([&] { return gate.tried >= first + 2; }));
    updates.settle();
    EXPECT_TRUE(state->writes_failing());
    EXPECT_EQ(notices().size(), 1u);
  }

  gate.refuse = false;
  limit.reset();
  ASSERT_TRUE(run_ui_until([&] { return !state->writes_failing(); }));
  EXPECT_EQ(signs(), 0);
  ASSERT_TRUE(sender.flood_written());
  ASSERT_TRUE(run_ui_until([&] { return sender.acked().size() == kSent; })) << sender.acked().size() << " acknowledged";
  updates.settle();
  EXPECT_FALSE(state->writes_failing()) << "writes that succeed bring no sign back";
  EXPECT_EQ(stored_ids(sender).size(), kSent);
  EXPECT_EQ(acked_not_stored_once(sender), 0u);
  remove_gate();
}

INSTANTIATE_TEST_SUITE_P(Refusals, FailedWritesSignTest, ::testing::Values(Refusal::commits, Refusal::file_size),
                         [](const auto& info) {
                           return std::string(info.param == Refusal::commits ? "RefusedCommits" : "FileSizeLimit");
                         });

}  // namespace
}  // namespace talvex::app

// A store that cannot be read is said in the window, with its file and that nothing was
// changed: at start instead of the first-run screen (which would make an account over the
// identity it could not read), after unlock instead of an empty friend list or conversation.
// The file's bytes stay as they were.
#include <sys/stat.h>

#include "device.hpp"
#include "talvex/app/run/store_problem.hpp"
#include "talvex/storage/damage.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/testing/damaged_store.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app::screens {
namespace {

class StoreProblemScreen : public ::testing::Test {
 protected:
  // A store with an identity under "pw", one friend and 80 messages from her, closed.
  StoreProblemScreen() {
    std::filesystem::create_directories(dir.path() / "device");
    auto db = storage::open_db_at(file());
    EXPECT_TRUE(db.has_value());
    auto created = storage::create_identity(*db, "pw", kLightKdf);
    EXPECT_TRUE(created.has_value());
    EXPECT_TRUE(storage::accept_request(*db, ann, "Ann"));
    const std::vector<std::uint8_t> body(200, 'x');
    for (int i = 0; i < 80; ++i) {
      EXPECT_TRUE(storage::insert_message(*db, created->at_rest_key, ann, ann, false, body, 1000 + i, 1000 + i,
                                          static_cast<std::uint64_t>(i + 1), true));
    }
  }
  ~StoreProblemScreen() override { storage::forget_store_damage(); }

  std::filesystem::path file() const { return dir.path() / "device" / "talvex.sqlite"; }

  talvex::testing::TempDir dir;
  EndpointId ann = seeded_id(7);
};

TEST_F(StoreProblemScreen, AnUnreadablePageIsSaidAndTheFileStaysAsItWas) {
  enum class Step { start, unlock, open_chat };
  struct Case {
    const char* table;
    Step shown_by;
  };
  for (const auto& c : {Case{"me", Step::start}, Case{"friends", Step::unlock},
                        Case{"messages", Step::open_chat}}) {
    SCOPED_TRACE(c.table);
    talvex::testing::TempDir copy;
    std::filesystem::create_directories(copy.path() / "device");
    std::filesystem::copy_file(file(), copy.path() / "device" / "talvex.sqlite");
    const auto damaged = copy.path() / "device" / "talvex.sqlite";
    talvex::testing::zero_root_page(damaged, c.table);
    const auto before = talvex::testing::read_file(damaged);
    {
      Device device(copy.path() / "device");
      if (c.shown_by != Step::start) {
        auto* unlock = device.screen(ui::AppScreen::Unlock);
        ASSERT_NE(unlock, nullptr) << "the identity is readable";
        device.activate();
        device.type_into(visible_item(unlock, "passphrase_field"), "pw");
        device.press(Qt::Key_Return);
        ASSERT_TRUE(wait_until([&] { return device.state.screen() != ui::AppScreen::Unlock; }));
      }
      if (c.shown_by == Step::open_chat && device.state.screen() == ui::AppScreen::Main) {
        device.state.handlers().select_chat(QString::fromStdString(storage::endpoint_id_text(ann)));
      }
      const auto expected = damaged.string();
      auto* screen = device.screen(ui::AppScreen::StoreProblem);
      ASSERT_NE(screen, nullptr) << "screen " << device.state.screen();
      const QString text = visible_item(screen, "problem")->property("text").toString();
      EXPECT_TRUE(text.contains(QString::fromStdString(expected))) << text.toStdString();
      EXPECT_TRUE(text.contains("database disk image is malformed")) << text.toStdString();
      EXPECT_TRUE(text.contains("Nothing was changed.")) << text.toStdString();
      EXPECT_EQ(device.state.chat_messages_model().rowCount(), 0);
    }
    EXPECT_EQ(talvex::testing::read_file(damaged), before) << "the damaged file was written";
    storage::forget_store_damage();
  }
}

// A store file its owner made read-only is said at start, whoever runs the program (root too,
// whom the system would let write it), and nothing reaches the file or its log, also not at exit.
TEST_F(StoreProblemScreen, AReadOnlyStoreIsSaidAndNeverWritten) {
  ASSERT_EQ(::chmod(file().c_str(), 0400), 0);
  const auto before = talvex::testing::read_file(file());
  const auto wal = std::filesystem::path(file().string() + "-wal");
  {
    Device device(dir.path() / "device");
    auto* screen = device.screen(ui::AppScreen::StoreProblem);
    ASSERT_NE(screen, nullptr) << "screen " << device.state.screen();
    EXPECT_EQ(visible_item(screen, "problem")->property("text").toString(),
              store_problem_text(file().string(), "attempt to write a readonly database"));
  }
  EXPECT_EQ(talvex::testing::read_file(file()), before) << "the read-only store was written";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0) << "its log was written";
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
}

}  // namespace
}  // namespace talvex::app::screens

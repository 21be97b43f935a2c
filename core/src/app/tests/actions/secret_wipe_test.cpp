// A passphrase or the recovery words typed into a screen leave no copy behind in the heap once
// the key derivation that took them has ended: every block freed meanwhile through operator
// delete is searched for them before it goes back.
#include <malloc.h>

#include <asio/post.hpp>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <string_view>

#include "fixture.hpp"

#include "talvex/sanitizers.hpp"

// The sanitizers bring their own allocator, which this watch would replace.
#define TALVEX_HEAP_WATCH (!TALVEX_UNDER_SANITIZER)

namespace {

// What the freed blocks are searched for; set only while nothing is armed.
struct HeapWatch {
  static constexpr std::size_t kMax = 4;
  std::array<std::array<char, 256>, kMax> needles{};
  std::array<std::size_t, kMax> sizes{};
  std::size_t count = 0;
  std::atomic<bool> armed{false};
  std::atomic<int> found{0};

  void check(const void* block, std::size_t size) {
    if (!armed.load(std::memory_order_acquire) || block == nullptr) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (memmem(block, size, needles[i].data(), sizes[i]) != nullptr) found.fetch_add(1);
    }
  }
};

HeapWatch& watch() {
  static HeapWatch w;
  return w;
}

}  // namespace

#if TALVEX_HEAP_WATCH
// Plain malloc and free, so that the size of any block can be asked for when it is freed.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  watch().check(p, p ? malloc_usable_size(p) : 0);
  std::free(p);
}
void operator delete(void* p, std::size_t size) noexcept {
  watch().check(p, size);
  std::free(p);
}
#endif

namespace talvex::app::testing {
namespace {

using namespace std::chrono_literals;

// Longer than a string keeps inside itself, so that every copy of it is a block of the heap.
constexpr std::string_view kPassphrase = "correct horse battery staple 7";
constexpr std::string_view kWrongPassphrase = "not the passphrase of this account";

class SecretWipeTest : public ActionsTest {
 protected:
  // Arms the search for `needles` until found_copies().
  void watch_for(std::initializer_list<std::string_view> needles) {
    auto& w = watch();
    w.count = 0;
    for (auto n : needles) {
      std::memcpy(w.needles[w.count].data(), n.data(), n.size());
      w.sizes[w.count++] = n.size();
    }
    w.found = 0;
    w.armed.store(true, std::memory_order_release);
  }
  // Once the derivation has ended and the slow-work thread has dropped what it ran, the number
  // of freed blocks that held a secret.
  int found_copies() {
    EXPECT_TRUE(derivation_done());
    std::promise<void> passed;
    asio::post(runtime.slow_executor(), [&] { passed.set_value(); });
    passed.get_future().wait();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    watch().armed.store(false, std::memory_order_release);
    return watch().found.load();
  }
  void store_account() {
    shared.db->with([](storage::Connection& db) {
      ASSERT_TRUE(storage::create_identity(db, std::string(kPassphrase), kLightKdf));
    });
  }
  static QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

  void SetUp() override {
    if (!TALVEX_HEAP_WATCH) GTEST_SKIP() << "the sanitizer owns operator new and delete";
  }
};

// The search itself: a copy freed without being wiped is found, one wiped first is not.
TEST_F(SecretWipeTest, FindsAnUnwipedCopyAndNotAWipedOne) {
  watch_for({kPassphrase});
  {
    auto plain = std::make_unique<std::string>(kPassphrase);
  }
  EXPECT_GE(watch().found.load(), 1);
  watch().found = 0;
  {
    storage::SecretString secret(kPassphrase);
    secret.mutable_str().append(200, 'x');  // grows into a new block: the old one is wiped too
  }
  watch().armed = false;
  EXPECT_EQ(watch().found.load(), 0);
}

// A wrong passphrase fails after the derivation; without a stored account, before it.
TEST_F(SecretWipeTest, UnlockThatFails) {
  app.set_screen(ui::AppScreen::Unlock);
  for (bool stored : {false, true}) {
    if (stored) store_account();
    app.set_passphrase_input(q(kWrongPassphrase));
    watch_for({kWrongPassphrase});
    app.unlock_account();
    EXPECT_EQ(found_copies(), 0) << stored;
    EXPECT_NE(app.onboarding_error(), "") << stored;
  }
  EXPECT_EQ(app.onboarding_error(), "wrong passphrase");
}

TEST_F(SecretWipeTest, RevealWithTheRightAndAWrongPassphrase) {
  unlocked_without_network();
  store_account();
  for (auto typed : {kWrongPassphrase, kPassphrase}) {
    app.open_backup_phrase();
    app.set_reveal_passphrase_input(q(typed));
    watch_for({typed});
    app.reveal_backup_phrase();
    EXPECT_EQ(found_copies(), 0) << typed;
  }
  EXPECT_EQ(app.backup_dialog_step(), ui::BackupDialogStep::WordsShown);
}

TEST_F(SecretWipeTest, CreateAnAccount) {
  app.set_screen(ui::AppScreen::SetPassphrase);
  app.set_passphrase_input(q(kPassphrase));
  app.set_passphrase_repeat_input(q(kPassphrase));
  watch_for({kPassphrase});
  app.create_account();
  EXPECT_EQ(found_copies(), 0);
  EXPECT_EQ(app.screen(), ui::AppScreen::SaveBackupPhrase);
}

TEST_F(SecretWipeTest, RestoreWithWordsThatFailAndWithTheRightOnes) {
  std::string words;
  {
    auto other = storage::open_db_at(dir.path() / "other.sqlite");
    ASSERT_TRUE(other.has_value());
    auto created = storage::create_identity(*other, "x", kLightKdf);
    ASSERT_TRUE(created.has_value());
    words = std::string(created->phrase.str());
  }
  // Too few words, then the whole phrase (its first words are what is searched for).
  const std::string some_words = words.substr(0, words.find(' ', 30));
  const std::string head = words.substr(0, 40);
  app.set_screen(ui::AppScreen::Restore);
  app.set_restore_phrase_input(q(some_words));
  app.set_passphrase_input(q(kPassphrase));
  watch_for({some_words, kPassphrase});
  app.restore_account();
  EXPECT_EQ(found_copies(), 0);
  EXPECT_NE(app.onboarding_error(), "");

  app.set_restore_phrase_input(q(words));
  watch_for({head, kPassphrase});
  app.restore_account();
  EXPECT_EQ(found_copies(), 0);
  EXPECT_EQ(app.screen(), ui::AppScreen::Main);
}

}  // namespace
}  // namespace talvex::app::testing

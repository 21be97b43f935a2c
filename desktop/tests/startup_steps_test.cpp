// The start-up steps one by one, in process: window state, first screen, update settings and
// the demo mode, against a real store file and a real (offscreen) window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <climits>
#include <cstdlib>
#include <set>
#include <thread>
#include <tuple>

#include "talvex/app/run/demo.hpp"
#include "talvex/app/run/startup_steps.hpp"
#include "talvex/app/run/store_problem.hpp"
#include "talvex/app/run/window_setup.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/ui/app_state.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

// Each test builds its own application, folder and store. The members depend on their order: argc_
// and argv_ come before app_, since QGuiApplication keeps referring to both for as long as it
// lives, and dir_ comes before db_, so the folder is there when the store opens and is removed
// only after the connection is closed.
class StartupSteps : public ::testing::Test {
 protected:
  // This has to run before the first fixture object is built. QGuiApplication picks its platform
  // plugin in its constructor, and app_ is a member, so setting the variable in SetUp() would come
  // too late.
  static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }

  storage::Connection& db() { return *db_; }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QGuiApplication app_{argc_, argv_};
  talvex::testing::TempDir dir_;
  Result<storage::Connection> db_ = storage::open_db_at(dir_.path() / "talvex.sqlite");
};

struct Geometry {
  int x, y, width, height;
  bool operator==(const Geometry&) const = default;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Geometry. A failed comparison then reads "100,50 800x600" and not a dump of bytes.
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.x << "," << g.y << " " << g.width << "x" << g.height; }

Geometry geometry_of(const QWindow& w) {
  const QRect g = w.geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

TEST_F(StartupSteps, SavedWindowStateIsAppliedWithinItsRanges) {
  struct Case {
    const char* stored;  // nullptr: nothing stored
    Geometry expected;   // the window starts at 30,40 with 500x400
  };
  // Place and size are judged apart, each as a pair: one coordinate out of range sends the window
  // to 0,0, and one bad dimension leaves 500x400 as it was. The later rows stand on the bounds:
  // -8191 and 32767 are kept as coordinates while -8192 and 32768 are not, 320x240 and 16384x16384
  // are kept as sizes, and a width of 16385 is not.
  const Case cases[] = {
      {"100,50,800,600", {100, 50, 800, 600}},
      {"100,50,200,600", {100, 50, 500, 400}},     // too narrow: the place only
      {"-9000,50,800,600", {0, 0, 800, 600}},      // off to the left: the corner, size kept
      {"10,20,800", {30, 40, 500, 400}},           // does not parse: nothing
      {nullptr, {30, 40, 500, 400}},
      {"-8191,32767,320,240", {-8191, 32767, 320, 240}},
      {"-8192,0,16384,16384", {0, 0, 16384, 16384}},
      {"0,32768,16385,600", {0, 0, 500, 400}},
      {"5,6,319,239", {5, 6, 500, 400}},
      {"+5,+6,+700,+500", {5, 6, 700, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    if (c.stored) {
      ASSERT_TRUE(storage::set_setting(db(), "window_state", c.stored).has_value());
    } else {
      // The cases share one store. Without the delete this case would read the "10,20,800" of the
      // row before it, which also changes nothing, and would pass without ever trying an absent
      // value.
      ASSERT_TRUE(db().exec("DELETE FROM me WHERE key = 'window_state'").has_value());
    }
    // A new window for each case, so that a state which is not applied shows up as the starting
    // geometry and not as what the case before left.
    QWindow window;
    window.setGeometry(30, 40, 500, 400);
    apply_saved_window_state(window, db());
    EXPECT_EQ(geometry_of(window), c.expected);
  }
}

// Saves a state, applies it, saves what the window then reports and loads that again. If any step
// shifted or resized the window, the error would add up with every start. The first state has a
// negative place, which is within the range and must not be moved to the corner.
TEST_F(StartupSteps, WindowStateRoundTripsThroughTheStore) {
  for (const storage::WindowState saved :
       {storage::WindowState{-8, -8, 800, 600}, storage::WindowState{1200, 700, 1024, 768}}) {
    ASSERT_TRUE(storage::save_window_state(db(), saved).has_value());
    QWindow window;
    apply_saved_window_state(window, db());
    const Geometry g = geometry_of(window);
    EXPECT_EQ(g, (Geometry{saved.x, saved.y, static_cast<int>(saved.width), static_cast<int>(saved.height)}));
    // What the close handlers store from this window reads back the same.
    ASSERT_TRUE(storage::save_window_state(db(), {g.x, g.y, static_cast<std::uint32_t>(g.width),
                                                   static_cast<std::uint32_t>(g.height)})
                    .has_value());
    EXPECT_EQ(*storage::load_window_state(db()), saved);
  }
}

TEST_F(StartupSteps, ForceMobileOnlyForExactlyOne) {
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"true", false}, {"01", false}, {"", false},
                                                {nullptr, false}};
  // A null value stands for the variable not being set at all, which is another case than one set
  // to no text.
  for (const auto& [value, expected] : cases) {
    if (value) {
      ::setenv(kForceMobileVar, value, 1);
    } else {
      ::unsetenv(kForceMobileVar);
    }
    EXPECT_EQ(force_mobile_from_env(), expected) << (value ? value : "(unset)");
  }
  ::unsetenv(kForceMobileVar);
}

TEST_F(StartupSteps, TheFirstScreenFollowsTheStoredIdentity) {
  // The Result holds a bool, so there are two questions: has_value() says whether the store could
  // answer, value() what it answered. Testing the Result alone would take "answered: no identity"
  // for a yes.
  ASSERT_TRUE(identity_stored(db()).has_value());
  EXPECT_FALSE(identity_stored(db()).value());
  EXPECT_EQ(first_screen(false), ui::AppScreen::Welcome);
  ASSERT_TRUE(storage::create_identity(db(), "pass phrase", storage::KdfParams{1, 8}).has_value());
  EXPECT_TRUE(identity_stored(db()).value());
  EXPECT_EQ(first_screen(true), ui::AppScreen::Unlock);
}

// A store that cannot tell whether an identity is stored, or cannot be written, is said at
// start: the first-run screen would make an account over one it could not read.
TEST_F(StartupSteps, AStoreThatCannotBeUsedIsSaidInsteadOfTheFirstScreen) {
  ui::AppState state(nullptr);
  show_first_screen(state, db());
  EXPECT_EQ(state.screen(), ui::AppScreen::Welcome);

  ASSERT_TRUE(storage::create_identity(db(), "pass phrase", storage::KdfParams{1, 8}).has_value());
  const auto file = dir_.path() / "talvex.sqlite";
  // What a store file of mode 0400, or a read-only folder, gives a user who is not root.
  auto read_only = storage::Connection::open(file.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(read_only.has_value());
  // The identity can still be read through this connection, so the refusal has to come from a
  // write: show_first_screen must try one before it settles on a screen. The text compared below
  // is SQLite's own for a write on a read-only connection.
  show_first_screen(state, *read_only);
  EXPECT_EQ(state.screen(), ui::AppScreen::StoreProblem);
  EXPECT_EQ(state.store_problem(), store_problem_text(file.string(), "attempt to write a readonly database"));
  EXPECT_TRUE(state.store_problem().endsWith("\nNothing was changed."));

  ASSERT_TRUE(db().exec("DROP TABLE me").has_value());
  // The call before left the state on StoreProblem. Without this reset the check below would pass
  // even if show_first_screen did nothing.
  state.set_screen(ui::AppScreen::Welcome);
  show_first_screen(state, db());
  EXPECT_EQ(state.screen(), ui::AppScreen::StoreProblem) << "an unreadable identity is not an absent one";
  EXPECT_TRUE(state.store_problem().contains("no such table: me")) << state.store_problem().toStdString();
}

// The form is one optional sign, then at least one digit, and nothing before, between or after.
// INT64_MIN is the case to watch: its magnitude is one more than INT64_MAX, so reading the digits
// into a signed value and negating it afterwards would refuse or overflow it.
TEST_F(StartupSteps, SignedDecimalsOfSixtyFourBits) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"+5", 5},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"12abc", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_signed_decimal_i64(text), expected) << text;
}

TEST_F(StartupSteps, UpdateSettingsWithTheirDefaults) {
  // The time is handed in and not read from the clock, so the snooze can be tested to the second:
  // 1800000001 is still ahead of it, 1800000000 is not.
  const std::int64_t now = 1'800'000'000;
  struct Case {
    const char* channel;
    const char* snoozed_until;
    const char* expected_channel;
    bool expected_snoozed;
  };
  // A snooze that is no number, or too large for 64 bits as the twenty digits in the last row are,
  // counts as no snooze. A channel that is not stored becomes "stable".
  const Case cases[] = {
      {nullptr, nullptr, "stable", false},
      {"beta", "1800000001", "beta", true},
      {"stable", "1800000000", "stable", false},  // the snooze ends at that second
      {nullptr, "soon", "stable", false},
      {nullptr, "+1900000000", "stable", true},
      {nullptr, "99999999999999999999", "stable", false},
  };
  for (const auto& c : cases) {
    // Clears what the case before stored, so that a null in the table really means an absent
    // setting.
    ASSERT_TRUE(db().exec("DELETE FROM me").has_value());
    if (c.channel) {
      ASSERT_TRUE(storage::set_setting(db(), "update_channel", c.channel).has_value());
    }
    if (c.snoozed_until) {
      ASSERT_TRUE(storage::set_setting(db(), "update_snoozed_until", c.snoozed_until).has_value());
    }
    ui::AppState state(nullptr);
    // No case expects this value, so a load that left the channel alone when none is stored would
    // fail: the default has to be written.
    state.set_release_channel(QStringLiteral("before"));
    load_update_settings(state, db(), now);
    EXPECT_EQ(state.release_channel().toStdString(), c.expected_channel);
    EXPECT_EQ(state.update_snoozed(), c.expected_snoozed) << (c.snoozed_until ? c.snoozed_until : "");
  }
}

TEST_F(StartupSteps, EmptyModelsReplaceTheOldOnes) {
  ui::AppState state(nullptr);
  // One blank row in each model, as a count of zero afterwards proves nothing about a model that
  // was empty to begin with.
  state.contacts_model().append({});
  state.chat_messages_model().append({});
  state.contact_requests_model().append({});
  give_empty_models(state);
  EXPECT_EQ(state.contacts_model().rowCount(), 0);
  EXPECT_EQ(state.chat_messages_model().rowCount(), 0);
  EXPECT_EQ(state.contact_requests_model().rowCount(), 0);
}

// Every test here starts with the demo data in place and contact 0 selected. state_ belongs to the
// derived class, so it is built after the application of the base and destroyed before it.
class Demo : public StartupSteps {
 protected:
  void SetUp() override {
    fill_demo_data(state_);
    install_demo_select_chat(state_, nullptr);
  }
  std::vector<QString> texts() {
    std::vector<QString> out;
    for (const auto& row : state_.chat_messages_model().rows()) out.push_back(row.text);
    return out;
  }
  ui::AppState state_{nullptr};
};

TEST_F(Demo, OpensTheMainScreenWithFiveContactsAndTheFirstConversation) {
  EXPECT_EQ(state_.screen(), ui::AppScreen::Main);
  EXPECT_EQ(state_.own_endpoint_id(), QString::fromLatin1(kDemoOwnId));
  EXPECT_EQ(state_.own_nickname(), "Robin");
  EXPECT_EQ(state_.own_initial(), "R");
  EXPECT_EQ(state_.own_username(), "robin");
  EXPECT_TRUE(state_.username_registry_available());
  EXPECT_EQ(state_.selected_contact(), 0);
  EXPECT_TRUE(state_.chat_open());
  EXPECT_FALSE(state_.update_ready());

  const auto& contacts = state_.contacts_model().rows();
  ASSERT_EQ(contacts.size(), 5u);
  // Per contact: length of the name, last message, online, unread count. The rows are in the order
  // of the model, and the tests below rely on that order when they select contacts by index.
  const std::tuple<int, const char*, bool, int> expected[] = {
      {5, "see you tomorrow", true, 0}, {3, "lol that meme", true, 3}, {7, "ok thx", false, 0},
      {5, "🚀", true, 1},               {6, "ping me later", false, 0}};
  // Sets drop duplicates, so five entries at the end mean five different values. The ids share a
  // prefix of 64 characters, so they have to differ after it.
  std::set<QString> names, ids;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& [length, last, online, unread] = expected[i];
    const auto& row = contacts[i];
    EXPECT_EQ(row.name.size(), length);
    EXPECT_EQ(row.last_message, QString::fromUtf8(last));
    EXPECT_EQ(row.online, online);
    EXPECT_EQ(row.unread, unread);
    EXPECT_EQ(row.username, row.name.toLower());
    EXPECT_EQ(row.initial, row.name.left(1));
    EXPECT_FALSE(row.muted);
    EXPECT_TRUE(row.endpoint_id.startsWith("1111222233334444555566667777888899990000aaaabbbbccccddddeeeeffff"));
    names.insert(row.name);
    ids.insert(row.endpoint_id);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(ids.size(), 5u);

  const auto& messages = state_.chat_messages_model().rows();
  ASSERT_EQ(messages.size(), 8u);
  EXPECT_EQ(messages.front().text, "hey, are you around?");
  EXPECT_EQ(messages.back().text, "see you tomorrow");
  for (const auto& m : messages) {
    EXPECT_EQ(m.time_label, "12:34");
    EXPECT_EQ(m.sender, m.is_self ? QString("Robin") : contacts[0].name);
    EXPECT_EQ(m.id, "-1");
    EXPECT_EQ(m.msg_id, "0");
    EXPECT_TRUE(m.delivered);
    EXPECT_FALSE(m.late);
    EXPECT_FALSE(m.first_unread);
    EXPECT_TRUE(m.received_label.isEmpty());
  }
  EXPECT_TRUE(messages[1].is_self);
  EXPECT_FALSE(messages[0].is_self);

  // The bell counts the unread messages of the rows, and the panel lists their chats.
  EXPECT_EQ(state_.unread_total(), 4);
  EXPECT_EQ(state_.notification_count(), 4);
  // Rows 1 and 3 hold the unread messages, 3 + 1 = 4, and the panel keeps them in the order of the
  // contacts.
  ASSERT_EQ(state_.unread_chats_model().rows().size(), 2u);
  EXPECT_EQ(state_.unread_chats_model().rows()[0].name, contacts[1].name);
  EXPECT_EQ(state_.unread_chats_model().rows()[1].name, contacts[3].name);
}

TEST_F(Demo, ColourIndexIsTheNamesHashModuloFive) {
  // FNV-1a of the UTF-8 bytes, worked out independently for one name.
  std::uint32_t h = 2166136261u;
  // The exclusive or comes before the multiplication, which is what makes this the 1a variant, and
  // the 32-bit unsigned product is meant to wrap. The check rests on the first demo contact
  // bearing this very name.
  for (const unsigned char c : std::string("Maria")) h = (h ^ c) * 16777619u;
  EXPECT_EQ(state_.contacts_model().rows()[0].color_index, static_cast<int>(h % 5));
}

TEST_F(Demo, SelectingAContactOpensItsOwnConversation) {
  // A copy, not a reference: select_chat changes the rows, and the ids and names taken here are
  // used after each call.
  const auto contacts = state_.contacts_model().rows();
  state_.select_chat(contacts[1].endpoint_id);
  EXPECT_EQ(state_.selected_contact(), 1);
  EXPECT_TRUE(state_.chat_open());
  EXPECT_EQ(state_.contacts_model().rows()[1].unread, 0);  // the badge goes
  EXPECT_EQ(state_.unread_total(), 1);
  ASSERT_EQ(state_.unread_chats_model().rows().size(), 1u);
  EXPECT_EQ(state_.unread_chats_model().rows()[0].name, contacts[3].name);
  EXPECT_EQ(texts().size(), 7u);
  EXPECT_EQ(texts().back(), "lol that meme");
  // The tick goes up by one with each conversation opened, so it is 1 here and 3 after the two
  // selections below, the offline contact's included.
  EXPECT_EQ(state_.scroll_to_end_tick(), 1);

  state_.select_chat(contacts[3].endpoint_id);
  EXPECT_EQ(texts().front(), QString::fromUtf8("успех 🎉"));
  state_.select_chat(contacts[2].endpoint_id);
  EXPECT_FALSE(state_.chat_open());  // that peer is offline
  EXPECT_EQ(texts().size(), 4u);
  EXPECT_EQ(state_.scroll_to_end_tick(), 3);
}

TEST_F(Demo, AnUnknownIdClosesTheConversation) {
  // Everything about the open conversation is cleared, but the tick stays at 0, as there are no
  // messages to scroll to.
  state_.select_chat(QStringLiteral("nobody"));
  EXPECT_EQ(state_.selected_contact(), -1);
  EXPECT_FALSE(state_.chat_open());
  EXPECT_EQ(state_.chat_messages_model().rowCount(), 0);
  EXPECT_EQ(state_.scroll_to_end_tick(), 0);
}

TEST_F(Demo, TheScrollTickStopsAtItsLargestValue) {
  // One more step from here would overflow a signed int, which is undefined behaviour, so the
  // handler has to hold the value.
  state_.set_scroll_to_end_tick(INT_MAX);
  state_.select_chat(state_.contacts_model().rows()[0].endpoint_id);
  EXPECT_EQ(state_.scroll_to_end_tick(), INT_MAX);
}

TEST_F(Demo, TheHandlerDoesNothingOffItsThread) {
  // On the state's own thread this same id would set the selection to -1, as the unknown id test
  // shows, so a selection still at 0 means the call was dropped. The join comes before the read,
  // so the two threads never touch the state at once.
  std::thread other([&] { state_.select_chat(QStringLiteral("nobody")); });
  other.join();
  EXPECT_EQ(state_.selected_contact(), 0);
}

TEST_F(StartupSteps, DemoModeOnlyForExactlyOne) {
  // Only the first element names its type. The list's element type is deduced from it, as
  // std::pair<const char*, bool>, and the bare braces after it are converted to that.
  for (const auto& [value, expected] : {std::pair{"1", true}, {"true", false}, {"01", false}}) {
    ::setenv(kUiDebugVar, value, 1);
    EXPECT_EQ(demo_mode_from_env(), expected) << value;
  }
  ::unsetenv(kUiDebugVar);
  EXPECT_FALSE(demo_mode_from_env());
}

}  // namespace
}  // namespace talvex::app

// AppState against the interface table of the root window, checked through the meta-object so
// that a missing, misspelled or mistyped property or callback fails here.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <chrono>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "talvex/ui/app_state.hpp"
#include "talvex/ui/root_window.hpp"

namespace {

using talvex::ui::AppState;
using talvex::ui::ContactItem;
using talvex::ui::MessageItem;
using talvex::ui::RequestItem;

// Pins down what QML, the controller and the windowing helpers may expect of the application
// state. Two tables list the root's properties and callbacks, and the first tests walk them by
// name, with qt_type turning a table's kind word into the type name that moc records. The later
// tests drive a state directly and watch its signals, models, deferred draft, pictures and
// windows. Each test gets a new AppState, but one QGuiApplication serves the whole process, so
// application-wide settings such as the font outlast the test that made them. The tests that
// create the root window call prepare_gui before they build their engine.
struct PropertyRow {
  // Looked up with indexOfProperty, so it has to match the declared property letter for letter.
  const char* name;
  // One of the words qt_type knows. It picks both the expected C++ type and the way default_value
  // is read.
  const char* kind;
  // Read according to kind: "empty" is the empty string, other text stands in quotes that are
  // stripped before comparing, and numbers go through stoi or stof. "computed" skips the value
  // check but keeps the checks of type, notify signal and writability. For images and models the
  // wording is not parsed, since their kind alone decides the check.
  const char* default_value;
};

// Root properties: name, kind and default, in the order of the root record.
const PropertyRow kProperties[] = {
    {"release_key_id", "text", "empty"},
    {"about_open", "bool", "false"},
    {"app_version", "text", "empty"},
    {"add_friend_input", "text", "empty"},
    {"add_friend_open", "bool", "false"},
    {"add_friend_status", "text", "empty"},
    {"backup_reminder", "bool", "false"},
    {"room_low", "bool", "false"},
    {"writes_failing", "bool", "false"},
    {"changes_kept", "bool", "true"},
    {"changes_dropped", "bool", "false"},
    {"contact_menu_open", "bool", "false"},
    {"messages_at_bottom", "bool", "true"},
    {"toast_text", "text", "empty"},
    {"draft_text", "text", "empty"},
    {"delete_message_open", "bool", "false"},
    {"remove_friend_name", "text", "empty"},
    {"remove_friend_open", "bool", "false"},
    {"sign_out_open", "bool", "false"},
    {"content_height", "length", "computed"},
    {"content_width", "length", "computed"},
    {"custom_title_bar", "bool", "false"},
    {"nickname_input", "text", "empty"},
    {"nickname_open", "bool", "false"},
    {"onboarding_error", "text", "empty"},
    {"chat_menu_peer", "text", "empty"},
    {"chat_menu_muted", "bool", "false"},
    {"chat_menu_name", "text", "empty"},
    {"chat_menu_open", "bool", "false"},
    {"chat_menu_x", "length", "0"},
    {"chat_menu_y", "length", "0"},
    {"contacts", "model", "empty model"},
    {"in_call", "bool", "false"},
    {"chat_messages", "model", "empty model"},
    {"delete_target_id", "text", "empty"},
    {"delete_target_msg_id", "text", "empty"},
    {"message_menu_open", "bool", "false"},
    {"message_menu_text", "text", "empty"},
    {"message_menu_x", "length", "0"},
    {"message_menu_y", "length", "0"},
    {"message_banner_name", "text", "empty"},
    {"message_banner_peer", "text", "empty"},
    {"message_banner_preview", "text", "empty"},
    {"own_endpoint_id", "text", "empty"},
    {"own_initial", "text", "\"?\""},
    {"own_nickname", "text", "empty"},
    {"own_username_label", "text", "empty"},
    {"own_username", "text", "empty"},
    {"username_registry_available", "bool", "false"},
    {"force_mobile", "bool", "false"},
    {"notification_count", "int", "computed"},
    {"notifications_open", "bool", "false"},
    {"passphrase_repeat_input", "text", "empty"},
    {"passphrase_input", "text", "empty"},
    {"contact_requests", "model", "empty model"},
    {"contact_profile_open", "bool", "false"},
    {"profile_menu_open", "bool", "false"},
    {"profile_dialog_open", "bool", "false"},
    {"rename_input", "text", "empty"},
    {"rename_open", "bool", "false"},
    {"screen", "int", "0"},
    {"scroll_to_end_tick", "int", "0"},
    {"new_backup_phrase", "text", "empty"},
    {"restore_phrase_input", "text", "empty"},
    {"selected_contact", "int", "-1"},
    {"chat_open", "bool", "false"},
    {"send_menu_open", "bool", "false"},
    {"send_menu_x", "length", "0"},
    {"send_menu_y", "length", "0"},
    {"invite_link", "text", "empty"},
    {"invite_open", "bool", "false"},
    {"invite_qr", "image", "empty image"},
    {"reveal_error", "text", "empty"},
    {"reveal_passphrase_input", "text", "empty"},
    {"backup_dialog_step", "int", "0"},
    {"revealed_phrase", "text", "empty"},
    {"username_conflict_open", "bool", "false"},
    {"username_conflict_name", "text", "empty"},
    {"tour_visible", "bool", "false"},
    {"tour_step", "int", "0"},
    {"unread_chats", "model", "empty model"},
    {"unread_total", "int", "0"},
    {"unread_capped", "bool", "false"},
    {"update_ready", "bool", "false"},
    {"release_channel", "text", "\"stable\""},
    {"update_checking", "bool", "false"},
    {"restart_confirm_open", "bool", "false"},
    {"restart_confirm_reason", "text", "empty"},
    {"current_version", "text", "empty"},
    {"update_status", "text", "empty"},
    {"update_notice", "text", "empty"},
    {"last_checked_label", "text", "empty"},
    {"latest_version_label", "text", "empty"},
    {"update_progress", "float", "0"},
    {"update_snoozed", "bool", "false"},
    {"update_state", "int", "0"},
    {"update_version", "text", "empty"},
    {"updates_open", "bool", "false"},
    {"username_busy", "bool", "false"},
    {"username_input", "text", "empty"},
    {"username_required", "bool", "false"},
    {"username_open", "bool", "false"},
    {"username_status", "text", "empty"},
    {"window_maximized", "bool", "false"},
};

struct CallbackRow {
  const char* name;
  // Kinds in the order of the parameters, empty for a callback without any. Keep to text, bool and
  // int, and to three at most: the test without handlers builds values for just those kinds and
  // passes three argument slots, so another kind would leave a value out.
  std::vector<const char*> args;
};

// Root callbacks with the kinds of their arguments.
const CallbackRow kCallbacks[] = {
    {"accept_friend_request", {"text", "text"}},
    {"restart_to_update", {}},
    {"dismiss_restart_confirm", {}},
    {"cancel_remove_friend", {}},
    {"cancel_sign_out", {}},
    {"check_for_updates", {}},
    {"close_about", {}},
    {"close_add_friend", {}},
    {"close_contact_menu", {}},
    {"close_nickname_dialog", {}},
    {"close_profile_menu", {}},
    {"close_rename_friend", {}},
    {"close_invite", {}},
    {"close_backup_phrase", {}},
    {"close_updates", {}},
    {"close_username_dialog", {}},
    {"confirm_restart", {}},
    {"confirm_remove_friend", {}},
    {"confirm_sign_out", {}},
    {"copy_message_text", {"text"}},
    {"copy_my_id", {}},
    {"copy_backup_phrase", {}},
    {"copy_invite_link", {}},
    {"delete_message", {"text", "text", "bool"}},
    {"close_username_conflict", {}},
    {"dismiss_update_blocked", {}},
    {"set_contact_muted", {"text", "bool"}},
    {"open_about", {}},
    {"open_add_friend", {}},
    {"open_backup_phrase_from_banner", {}},
    {"open_contact_menu", {}},
    {"open_nickname_dialog", {}},
    {"open_profile_menu", {}},
    {"open_rename_friend", {}},
    {"open_invite", {}},
    {"open_backup_phrase", {}},
    {"open_updates", {}},
    {"open_username_dialog", {}},
    {"clear_toast", {}},
    {"clear_message_notice", {}},
    {"paste_friend_id", {}},
    {"paste_backup_phrase", {}},
    {"reject_friend_request", {"text"}},
    {"snooze_update", {}},
    {"remove_friend", {}},
    {"start_create_account", {}},
    {"start_restore", {}},
    {"select_chat", {"text"}},
    {"set_update_channel", {"text"}},
    {"send_message", {"bool"}},
    {"sign_out", {}},
    {"postpone_phrase_backup", {}},
    {"add_friend", {}},
    {"create_account", {}},
    {"save_nickname", {}},
    {"save_friend_name", {}},
    {"restore_account", {}},
    {"confirm_phrase_saved", {}},
    {"reveal_backup_phrase", {}},
    {"unlock_account", {}},
    {"register_username", {}},
    {"close_window", {}},
    {"start_window_drag", {}},
    {"toggle_maximize", {}},
    {"minimize_window", {}},
    {"start_window_resize", {"int"}},
    {"finish_tour", {}},
    {"next_tour_step", {}},
    {"skip_tour", {}},
};

// The names must be spelled as the meta-object reports them, with the namespace and the star for
// the model pointer. Lengths and plain floats share one C++ type. An unknown kind gives "?", which
// matches no property type and no signature, so a typo in a table fails a test.
QByteArray qt_type(const std::string& kind) {
  if (kind == "text") return "QString";
  if (kind == "bool") return "bool";
  if (kind == "int") return "int";
  if (kind == "float" || kind == "length") return "float";
  if (kind == "image") return "QImage";
  if (kind == "model") return "talvex::ui::RowModelBase*";
  return "?";
}

class AppStateTest : public ::testing::Test {
 protected:
  // QGuiApplication keeps referring to argc and argv for as long as it lives, so all three are
  // static rather than locals of this function. The name is a writable array because argv takes
  // char pointers, and the list ends in a null pointer as a real argv does.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "app_state_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process. The check keeps an existing one when the suite
    // is set up again, for instance when the tests are repeated.
    if (!QGuiApplication::instance()) app_ = new QGuiApplication(argc, argv);
  }
  static inline QGuiApplication* app_ = nullptr;
  // gtest builds a new fixture object for each test, after the suite's set-up, so the application
  // already exists here and no handler, row or value carries over from another test.
  AppState state{nullptr};
};

// Goes through QMetaProperty, the way QML finds a property, so a getter that works from C++ but is
// not declared as a property does not pass.
TEST_F(AppStateTest, ExposesEveryPropertyWithTypeNotifyAndDefault) {
  const QMetaObject* meta = state.metaObject();
  for (const auto& row : kProperties) {
    SCOPED_TRACE(row.name);
    const int index = meta->indexOfProperty(row.name);
    // Ends the test at the first missing name, since the checks below would otherwise question an
    // invalid QMetaProperty.
    ASSERT_GE(index, 0) << "missing property";
    const QMetaProperty property = meta->property(index);
    EXPECT_EQ(QByteArray(property.typeName()), qt_type(row.kind));
    // A QML binding is evaluated again only when the notify signal fires; without one it would
    // stay at the first value it read.
    EXPECT_TRUE(property.hasNotifySignal());
    const std::string kind = row.kind;
    const std::string fallback = row.default_value;
    // True for content_height, content_width and notification_count, which have no fixed default
    // in the table. The count's own starting value is checked after the loop.
    const bool computed = fallback == "computed";
    // Models are filled, not assigned; the notification count is the root's own sum.
    EXPECT_EQ(property.isWritable(), kind != "model" && std::string(row.name) != "notification_count");

    const QVariant value = property.read(&state);
    if (computed) continue;
    if (kind == "text") {
      // For own_initial the table holds a question mark within quotes; removing the quotes leaves
      // the single character the property returns.
      EXPECT_EQ(value.toString(), fallback == "empty" ? QString() : QString::fromStdString(fallback).remove('"'));
    } else if (kind == "bool") {
      EXPECT_EQ(value.toBool(), fallback == "true");
    } else if (kind == "int") {
      EXPECT_EQ(value.toInt(), std::stoi(fallback));
    } else if (kind == "float" || kind == "length") {
      // An exact comparison is fine for floats here, because the defaults in the table are zero,
      // which a float holds exactly.
      EXPECT_EQ(value.toFloat(), std::stof(fallback));
    } else if (kind == "image") {
      EXPECT_TRUE(value.value<QImage>().isNull());
    } else if (kind == "model") {
      auto* model = value.value<talvex::ui::RowModelBase*>();
      // The model has to exist from the start, even without rows, so that a view can bind to it
      // before the controller fills it.
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->rowCount(), 0);
    }
  }
  EXPECT_EQ(state.notification_count(), 0);
}

// Builds a signature from each row, such as delete_message(QString,QString,bool), and looks it up.
// A changed number, order or type of arguments therefore fails just as a missing name does.
TEST_F(AppStateTest, ExposesEveryCallbackAsInvokable) {
  const QMetaObject* meta = state.metaObject();
  for (const auto& row : kCallbacks) {
    QByteArray signature = QByteArray(row.name) + "(";
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      if (i) signature += ",";
      signature += qt_type(row.args[i]);
    }
    signature += ")";
    SCOPED_TRACE(signature.constData());
    // indexOfMethod compares normalized text, in which a const QString& parameter is written
    // QString. That is why the table can name plain types whatever way the callback takes its
    // text.
    const int index = meta->indexOfMethod(QMetaObject::normalizedSignature(signature.constData()));
    ASSERT_GE(index, 0) << "missing callback";
    const QMetaMethod method = meta->method(index);
    // Tells an invokable method from a signal or a slot, which the lookup by signature would find
    // as well.
    EXPECT_EQ(method.methodType(), QMetaMethod::Method);
    EXPECT_EQ(method.access(), QMetaMethod::Public);
    EXPECT_EQ(method.returnMetaType(), QMetaType::fromType<void>());
  }
}

TEST_F(AppStateTest, CallbacksWithoutHandlerDoNothing) {
  // Every callback invoked with plain arguments; no handler is installed, nothing changes.
  state.set_toast_text(QStringLiteral("kept"));
  const QMetaObject* meta = state.metaObject();
  for (const auto& row : kCallbacks) {
    const std::string name = row.name;
    // These two do their work in the state itself, without a handler, and clear_toast would wipe
    // the text that the end of this test looks for.
    if (name == "clear_toast" || name == "clear_message_notice") continue;
    std::vector<QVariant> values;
    QByteArray signature = QByteArray(row.name) + "(";
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      const std::string kind = row.args[i];
      if (i) signature += ",";
      signature += qt_type(kind);
      if (kind == "text") values.emplace_back(QStringLiteral("x"));
      if (kind == "bool") values.emplace_back(true);
      if (kind == "int") values.emplace_back(3);
    }
    signature += ")";
    const QMetaMethod method = meta->method(meta->indexOfMethod(signature.constData()));
    // Slots left default-constructed have no type name, which invoke takes as the end of the
    // argument list, so a callback with one argument can be called with all three slots.
    QGenericArgument args[3];
    // Filled only after values is complete: each slot points into a QVariant in that vector, and a
    // later emplace_back could move the elements and leave the pointers dangling. The direct
    // connection runs the call before values goes out of scope.
    for (std::size_t i = 0; i < values.size(); ++i) args[i] = QGenericArgument(values[i].typeName(), values[i].constData());
    // True means that the method was found and called with matching types. Whether the call
    // changed anything is checked after the loop.
    EXPECT_TRUE(method.invoke(&state, Qt::DirectConnection, args[0], args[1], args[2])) << row.name;
  }
  EXPECT_EQ(state.toast_text(), QStringLiteral("kept"));
  EXPECT_EQ(state.screen(), talvex::ui::AppScreen::Welcome);
}

// Reads the defaults through the C++ getters that the controller uses, next to the table test that
// reads them through the property system. A selected contact of -1 means no row, since 0 is
// already the first one.
TEST_F(AppStateTest, FreshStateShowsWelcomeWithNoContactAndQuestionMark) {
  EXPECT_EQ(state.screen(), talvex::ui::AppScreen::Welcome);
  EXPECT_EQ(state.contacts()->rowCount(), 0);
  EXPECT_EQ(state.selected_contact(), -1);
  EXPECT_EQ(state.own_initial(), QStringLiteral("?"));
  EXPECT_EQ(state.release_channel(), QStringLiteral("stable"));
  EXPECT_TRUE(state.messages_at_bottom());
}

TEST_F(AppStateTest, InstalledHandlerRunsSynchronouslyWithItsArguments) {
  QStringList seen;
  state.handlers().delete_message = [&](const QString& row, const QString& msg, bool everyone) {
    seen << row << msg << (everyone ? "all" : "me");
  };
  // The handler writes to a local list that is compared on the next line, so it must have run by
  // the time delete_message returns; a queued call would leave the list empty.
  state.delete_message(QStringLiteral("12"), QStringLiteral("99"), true);
  EXPECT_EQ(seen, (QStringList{"12", "99", "all"}));

  // A handler may replace itself while it runs.
  int runs = 0;
  // Assigning nullptr drops the stored callable while its body is still running, so whatever
  // open_about calls has to stay alive until it returns. The first call counts to 1 and removes
  // the handler, the second finds none, and runs stays at 1.
  state.handlers().open_about = [&] {
    ++runs;
    state.handlers().open_about = nullptr;
  };
  state.open_about();
  state.open_about();
  EXPECT_EQ(runs, 1);
}

TEST_F(AppStateTest, RootClearsToastAndNoticeWithoutController) {
  state.set_toast_text(QStringLiteral("Copied"));
  state.clear_toast();
  EXPECT_EQ(state.toast_text(), QString());

  std::vector<std::string> order;
  QObject::connect(&state, &AppState::message_banner_peerChanged, [&] { order.push_back("peer"); });
  QObject::connect(&state, &AppState::message_banner_nameChanged, [&] { order.push_back("name"); });
  QObject::connect(&state, &AppState::message_banner_previewChanged, [&] { order.push_back("preview"); });
  state.set_message_banner_peer(QStringLiteral("ab"));
  state.set_message_banner_name(QStringLiteral("Ann"));
  state.set_message_banner_preview(QStringLiteral("hi"));
  // Forgets the signals of the three setters above, so that only those of clear_message_notice are
  // compared.
  order.clear();
  state.clear_message_notice();
  // The order is part of the contract: peer is cleared first, so code that reacts to a later
  // signal already finds no peer for the notice.
  EXPECT_EQ(order, (std::vector<std::string>{"peer", "name", "preview"}));
  // The joined text is empty only if all three parts are.
  EXPECT_EQ(state.message_banner_peer() + state.message_banner_name() + state.message_banner_preview(), QString());
}

// The named values of the enumerated properties are the numbers QML and the controller agree on.
TEST_F(AppStateTest, EnumeratedPropertiesKeepTheirNumbers) {
  struct Case {
    // Meta-object that holds the enumeration's names. It must contain exactly one enumeration,
    // because the loop reads the one at index 0.
    const QMetaObject* names;
    const char* property;
    std::vector<std::pair<const char*, int>> values;
  };
  const std::vector<Case> cases{
      {&talvex::ui::AppScreen::staticMetaObject, "screen",
       {{"Welcome", 0}, {"SaveBackupPhrase", 1}, {"SetPassphrase", 2}, {"Restore", 3}, {"Unlock", 4}, {"Main", 5}, {"StoreProblem", 6}}},
      {&talvex::ui::UpdateState::staticMetaObject, "update_state",
       {{"Idle", 0}, {"Downloading", 1}, {"Ready", 2}, {"Blocked", 3}}},
      {&talvex::ui::BackupDialogStep::staticMetaObject, "backup_dialog_step",
       {{"Closed", 0}, {"PassphrasePrompt", 1}, {"WordsShown", 2}}},
      {&talvex::ui::TourStep::staticMetaObject, "tour_step", {{"Profile", 0}, {"AddFriend", 1}, {"Messages", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    ASSERT_EQ(c.names->enumeratorCount(), 1);
    const QMetaEnum names = c.names->enumerator(0);
    // Catches a value added to the enumeration but not to this table. A removed or renamed one
    // fails below, where keyToValue returns -1 for an unknown key.
    EXPECT_EQ(names.keyCount(), static_cast<int>(c.values.size()));
    for (const auto& [key, value] : c.values) {
      EXPECT_EQ(names.keyToValue(key), value) << key;
      // QML writes and reads the plain number.
      ASSERT_TRUE(state.setProperty(c.property, value));
      EXPECT_EQ(state.property(c.property).toInt(), value);
    }
  }
}

// Writing Welcome over the default Welcome sends nothing, and writing Main twice sends one signal.
// Without this, each repeated write would make the bindings on the property run again.
TEST_F(AppStateTest, SetterSignalsOnlyOnChange) {
  QSignalSpy spy(&state, &AppState::screenChanged);
  state.set_screen(talvex::ui::AppScreen::Welcome);
  EXPECT_EQ(spy.count(), 0);
  state.set_screen(talvex::ui::AppScreen::Main);
  state.set_screen(talvex::ui::AppScreen::Main);
  EXPECT_EQ(spy.count(), 1);
}

// Reads the draft through the property system, which is the value QML sees. The getter
// draft_text() gives the controller's value, and the two differ between a controller's write and
// the next show_deferred_changes.
QString shown_draft(const AppState& state) { return state.property("draft_text").toString(); }

// The controller's draft reads back at once; QML is told once, at the frame, and not at all
// when the draft is back to what QML shows.
TEST_F(AppStateTest, TheControllersDraftReachesQmlOnceAtTheFrame) {
  QSignalSpy spy(&state, &AppState::draft_textChanged);
  state.set_draft_text(QStringLiteral("tp 1"));
  EXPECT_EQ(state.draft_text(), QStringLiteral("tp 1"));
  EXPECT_EQ(shown_draft(state), QString());
  state.set_draft_text({});
  // The draft went from empty to "tp 1" and back before this call, so it equals what QML shows and
  // there is nothing to signal.
  state.show_deferred_changes();
  EXPECT_EQ(spy.count(), 0) << "set and cleared within the frame";

  state.set_draft_text(QStringLiteral("a"));
  state.set_draft_text(QStringLiteral("ab"));
  EXPECT_EQ(spy.count(), 0);
  state.show_deferred_changes();
  // Two writes, "a" and "ab", reach QML as one change that carries the last value.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(shown_draft(state), QStringLiteral("ab"));
  state.show_deferred_changes();
  EXPECT_EQ(spy.count(), 1);

  // Without anyone pacing the frames, the change shows a frame later all the same.
  state.set_draft_text(QStringLiteral("abc"));
  // Runs the event loop so that the state can show the change by itself. The wait ends as soon as
  // the signal arrives; the second is only the upper limit.
  ASSERT_TRUE(spy.wait(1000));
  EXPECT_EQ(shown_draft(state), QStringLiteral("abc"));
}

// What QML writes (the user's typing) shows at once and is what the controller reads.
TEST_F(AppStateTest, QmlsOwnDraftWritesShowAtOnce) {
  QSignalSpy spy(&state, &AppState::draft_textChanged);
  ASSERT_TRUE(state.setProperty("draft_text", QStringLiteral("hi")));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(state.draft_text(), QStringLiteral("hi"));
  // A write over a change the controller made and QML was not told of yet wins.
  state.set_draft_text({});
  ASSERT_TRUE(state.setProperty("draft_text", QStringLiteral("hi!")));
  EXPECT_EQ(spy.count(), 2);
  // The controller's clearing was still pending when QML wrote "hi!". That write must also drop
  // the pending change, or this call would signal a third time and erase what the user typed.
  state.show_deferred_changes();
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(state.draft_text(), QStringLiteral("hi!"));
}

// A key pressed while QML still shows an older draft would edit that one: QML is told first.
TEST_F(AppStateTest, UserInputFirstShowsTheControllersDraft) {
  // Never shown and never handed to the state, so the state has to notice the key press on its way
  // through the application rather than through a window it knows.
  QWindow window;
  QSignalSpy spy(&state, &AppState::draft_textChanged);
  state.set_draft_text(QStringLiteral("sent"));
  state.show_deferred_changes();
  state.set_draft_text({});
  QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &move);
  // The count of 1 comes from showing "sent". The clearing after it is still pending and stays so
  // through the move; the key press then brings the count to 2, with an empty draft.
  EXPECT_EQ(spy.count(), 1) << "a pointer move edits nothing";
  QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QCoreApplication::sendEvent(&window, &key);
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(shown_draft(state), QString());
}

template <class Row>
std::vector<QByteArray> role_names(const talvex::ui::ListModel<Row>& model) {
  std::vector<QByteArray> names;
  // roleNames returns a hash without a useful order, so the names are fetched by counting up from
  // Qt::UserRole, which gives the order of the roles' numbers. A gap in the numbers yields an
  // empty name and fails the comparison.
  const auto roles = model.roleNames();
  for (int i = 0; i < roles.size(); ++i) names.push_back(roles.value(Qt::UserRole + i));
  return names;
}

TEST_F(AppStateTest, ModelRolesAreTheRowFields) {
  using V = std::vector<QByteArray>;
  EXPECT_EQ(role_names(state.contacts_model()),
            (V{"endpoint_id", "initial", "last_message", "name", "username", "color_index", "unread", "muted", "online"}));
  // The unread list carries the same roles as the contact list, so a role added to one has to be
  // added to the other.
  EXPECT_EQ(role_names(state.unread_chats_model()), role_names(state.contacts_model()));
  EXPECT_EQ(role_names(state.chat_messages_model()),
            (V{"sender", "id", "msg_id", "received_label", "text", "time_label", "late", "delivered", "is_self",
               "first_unread"}));
  EXPECT_EQ(role_names(state.contact_requests_model()), (V{"endpoint_id", "claimed_name"}));

  ContactItem ann;
  ann.endpoint_id = QStringLiteral("aa");
  ann.name = QStringLiteral("Ann");
  ann.unread = 3;
  ann.muted = true;
  state.contacts_model().set_rows({ann});
  const auto row = state.contacts()->get(0);
  EXPECT_EQ(row.value("name").toString(), QStringLiteral("Ann"));
  EXPECT_EQ(row.value("unread").toInt(), 3);
  EXPECT_TRUE(row.value("muted").toBool());
  // Rows outside the model give an empty map. The index -1 matters in practice, as it is the
  // default of selected_contact and may be asked for before a contact is chosen.
  EXPECT_TRUE(state.contacts()->get(1).isEmpty());
  EXPECT_TRUE(state.contacts()->get(-1).isEmpty());

  MessageItem message;
  message.text = QStringLiteral("hello");
  state.chat_messages_model().append(message);
  message.delivered = true;
  state.chat_messages_model().set_row(0, message);
  EXPECT_TRUE(state.chat_messages()->get(0).value("delivered").toBool());
  state.chat_messages_model().remove_row(0);
  EXPECT_EQ(state.chat_messages()->count(), 0);
}

TEST_F(AppStateTest, NotificationCountFollowsAReplacedRequestModel) {
  state.contact_requests_model().append(RequestItem{QStringLiteral("aa"), QStringLiteral("Ann")});
  EXPECT_EQ(state.notification_count(), 1);

  auto fresh = std::make_unique<talvex::ui::RequestModel>();
  // Kept as a plain pointer because the unique_ptr gives up the model on the way into the state,
  // and the test still has to compare and fill it.
  auto* model = fresh.get();
  QSignalSpy replaced(&state, &AppState::contact_requestsChanged);
  state.set_contact_requests(std::move(fresh));
  EXPECT_EQ(replaced.count(), 1);
  EXPECT_EQ(state.contact_requests(), model);
  // Falls from 1 to 0 at the replacement itself, as the row in the old model no longer counts.
  EXPECT_EQ(state.notification_count(), 0);
  model->set_rows({RequestItem{QStringLiteral("a")}, RequestItem{QStringLiteral("b")}});
  // Rows added after the swap are counted as well, so the state has to follow the new model's
  // changes and not only read its size when it is set.
  EXPECT_EQ(state.notification_count(), 2);
}

// With the unread total at the largest int, anything the reminder adds would overflow, which is
// undefined for signed numbers. The count has to stay at the limit instead of wrapping round. At
// the other end the smallest int comes through unchanged.
TEST_F(AppStateTest, NotificationCountSaturates) {
  state.set_unread_total(std::numeric_limits<int>::max());
  state.set_backup_reminder(true);
  EXPECT_EQ(state.notification_count(), std::numeric_limits<int>::max());
  state.set_unread_total(std::numeric_limits<int>::min());
  state.set_backup_reminder(false);
  EXPECT_EQ(state.notification_count(), std::numeric_limits<int>::min());
}

TEST_F(AppStateTest, InviteQrHasAFreshAddressPerPicture) {
  EXPECT_EQ(state.invite_qr_url(), QString());
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::black);
  state.set_invite_qr(image);
  const QString first = state.invite_qr_url();
  EXPECT_TRUE(first.startsWith(QStringLiteral("image://talvex/invite_qr/")));
  state.set_invite_qr(image);
  // QML caches pictures by address, so a new picture under the old address would not be loaded.
  // Even the same image set again gets a new address, and a null image gets an empty one, which
  // leaves nothing to load.
  EXPECT_NE(state.invite_qr_url(), first);
  state.set_invite_qr(QImage());
  EXPECT_EQ(state.invite_qr_url(), QString());
}

// The logo through the engine's provider: at the first screens' sizes, prepared while the
// program starts, and at any other size, the same smooth scaling of the decoded picture.
TEST_F(AppStateTest, LogoComesSmoothlyScaledToTheAskedSize) {
  talvex::ui::start_preparing_first_frame_gui();
  QQmlEngine engine;
  // Registers the image provider under the name that the next line asks for. The engine owns the
  // provider, so the pointer is good only while the engine lives.
  state.attach(engine);
  auto* provider = dynamic_cast<QQuickImageProvider*>(engine.imageProvider(QStringLiteral("talvex")));
  ASSERT_NE(provider, nullptr);
  const QImage full = talvex::ui::logo_image();
  ASSERT_FALSE(full.isNull());
  // Decoded by the built-in reader: no image format plugin was loaded for it.
  QFile maps(QStringLiteral("/proc/self/maps"));
  // This file lists what is mapped into the process and exists on Linux only. It covers the whole
  // process, so an image plugin loaded earlier by something else would also fail the check.
  // logo_image has to come before it, since that call makes sure the logo is decoded.
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  EXPECT_FALSE(maps.readAll().contains("/imageformats/"));
  // The last size has unequal sides, so the logo must be fitted inside it with its proportions
  // kept: a square picture would come out 40 by 40, not 96 by 40.
  for (const QSize asked : {QSize(96, 96), QSize(32, 32), QSize(48, 48), QSize(96, 40)}) {
    QSize reported;
    const QImage image = provider->requestImage(QStringLiteral("logo"), &reported, asked);
    const QImage expected = full.scaled(asked, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    EXPECT_EQ(image.size(), expected.size()) << asked.width() << "x" << asked.height();
    EXPECT_EQ(reported, expected.size());
    // Compares every pixel, so a picture prepared in advance must come from the same smooth
    // scaling of the full logo as one made on request.
    EXPECT_TRUE(image == expected) << asked.width() << "x" << asked.height();
  }
  QSize reported;
  // An invalid QSize means that no size was asked for, and the logo then comes unscaled.
  EXPECT_EQ(provider->requestImage(QStringLiteral("logo"), &reported, QSize()).size(), full.size());
}

// A soft shadow's nine-patch: corners as wide as the radius plus the spread, clear outside the
// outermost ring, darkening toward the box, and the colour's own alpha where every ring lies;
// no picture for a malformed or absurd look.
TEST_F(AppStateTest, ShadowPictureStacksItsRingsIntoANinePatch) {
  QQmlEngine engine;
  state.attach(engine);
  auto* provider = dynamic_cast<QQuickImageProvider*>(engine.imageProvider(QStringLiteral("talvex")));
  ASSERT_NE(provider, nullptr);
  struct Case {
    const char* name;
    // Width and height in pixels, twice a corner plus one middle pixel that can be stretched.
    int side;  // 0: no picture
  };
  // A name holds the radius, the blur and the colour. The spread is half the blur, rounded up: a
  // blur of 3 gives 2, 12 gives 6 and 12.5 gives 7. The first picture is therefore 2 * (2 + 16) +
  // 1 = 37 pixels wide. A missing field, an unreadable colour or number, a negative radius and a
  // huge blur give no picture, so the last one never leads to a huge allocation.
  const Case cases[] = {
      {"shadow/16/3/0f282114", 2 * (2 + 16) + 1},
      {"shadow/11/12/33282114", 2 * (6 + 11) + 1},
      {"shadow/11/12.5/33282114", 2 * (7 + 11) + 1},
      {"shadow/16/3", 0},
      {"shadow/16/3/nocolour", 0},
      {"shadow/-1/3/0f282114", 0},
      {"shadow/16/1e9/0f282114", 0},
      {"shadow/x/3/0f282114", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QSize reported;
    const QImage image = provider->requestImage(QString::fromLatin1(c.name), &reported, QSize());
    if (c.side == 0) {
      EXPECT_TRUE(image.isNull());
      continue;
    }
    ASSERT_EQ(image.size(), QSize(c.side, c.side));
    EXPECT_EQ(reported, image.size());
    // Takes the fourth field of the name and puts a # before it. QColor reads eight digits as
    // alpha, red, green and blue, so 0f at the front is an alpha of 15.
    const QColor colour(QLatin1Char('#') + QString::fromLatin1(c.name).section(QLatin1Char('/'), 3));
    // The side is odd, so the division gives the exact centre: 37 / 2 is 18, with 18 pixels on
    // either side.
    const int middle = c.side / 2;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a corner outside the rings";
    // May be off by one, because stacking translucent rings rounds the alpha at each step.
    EXPECT_NEAR(qAlpha(image.pixel(middle, middle)), colour.alpha(), 1) << "inside every ring";
    int last = -1;
    for (int y = 0; y <= middle; ++y) {
      const int alpha = qAlpha(image.pixel(middle, y));
      // Walks from the top edge to the centre, where the alpha may stay the same or rise but never
      // fall. Starting at -1 lets a fully clear first row pass.
      EXPECT_GE(alpha, last) << "row " << y;
      last = alpha;
    }
    // Every edge alike.
    for (int y = 0; y <= middle; ++y) {
      // Swapping the coordinates compares the top edge with the left one; the next line mirrors
      // the row and compares the top with the bottom.
      EXPECT_EQ(image.pixel(middle, y), image.pixel(y, middle)) << "row " << y;
      EXPECT_EQ(image.pixel(middle, y), image.pixel(middle, c.side - 1 - y)) << "row " << y;
    }
  }
}

TEST_F(AppStateTest, MessageMenuOpensWithItsValuesSetFirst) {
  std::vector<std::string> order;
  QObject::connect(&state, &AppState::delete_target_idChanged, [&] { order.push_back("id"); });
  QObject::connect(&state, &AppState::delete_target_msg_idChanged, [&] { order.push_back("msg_id"); });
  QObject::connect(&state, &AppState::message_menu_textChanged, [&] { order.push_back("text"); });
  QObject::connect(&state, &AppState::message_menu_xChanged, [&] { order.push_back("x"); });
  QObject::connect(&state, &AppState::message_menu_yChanged, [&] { order.push_back("y"); });
  QObject::connect(&state, &AppState::message_menu_openChanged, [&] { order.push_back("open"); });
  // The values all differ from the defaults, because a setter signals only on a change and a
  // default would be missing from the order. The open flag comes last so that the menu never
  // appears with the row, text or position of an earlier message.
  state.open_message_menu(QStringLiteral("7"), QStringLiteral("123"), QStringLiteral("hi"), true, 10, 20);
  EXPECT_EQ(order, (std::vector<std::string>{"id", "msg_id", "text", "x", "y", "open"}));
  EXPECT_EQ(state.delete_target_id(), QStringLiteral("7"));
  EXPECT_EQ(state.delete_target_msg_id(), QStringLiteral("123"));
  EXPECT_EQ(state.message_menu_y(), 20.0f);
}

TEST_F(AppStateTest, EmbeddedFontsAreBuiltIn) {
  const char* const fonts[] = {"Inter-Regular.otf",        "Inter-Medium.otf",          "Inter-SemiBold.otf",
                               "Inter-Bold.otf",           "JetBrainsMono-Regular.ttf", "JetBrainsMono-Medium.ttf"};
  for (const char* name : fonts) {
    // The leading colon names Qt's resource system, so the fonts are read from the program itself
    // and need no file on disk.
    QFile file(QStringLiteral(":/talvex/fonts/") + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    const QByteArray bytes = file.read(4);
    // OpenType with CFF outlines or TrueType outlines.
    EXPECT_TRUE(bytes == "OTTO" || bytes == QByteArray("\x00\x01\x00\x00", 4)) << name;
  }
}

TEST_F(AppStateTest, CreatesTheRootWindowForItsState) {
  talvex::ui::prepare_gui();
  EXPECT_EQ(QGuiApplication::font().family(), QStringLiteral("Inter"));
  EXPECT_EQ(QGuiApplication::font().pixelSize(), 13);
  QQmlEngine engine;
  // Set before the window is created, so that the window has to take its first screen from the
  // state rather than from a later change signal.
  state.set_screen(talvex::ui::AppScreen::Unlock);
  auto window = talvex::ui::create_root_window(engine, state);
  ASSERT_TRUE(window.has_value()) << window.error().full();
  // The caller owns the window. Declared after the engine, it is destroyed first, while the engine
  // that its bindings need still exists.
  std::unique_ptr<QQuickWindow> root(*window);
  EXPECT_EQ(root->title(), QStringLiteral("Talvex"));
  EXPECT_TRUE(root->flags() & Qt::FramelessWindowHint);
  // The window is created hidden, and showing it is left to the caller.
  EXPECT_FALSE(root->isVisible());
  EXPECT_EQ(root->minimumSize(), QSize(720, 480));
  // The window is bound to this state: its content area follows the strip.
  EXPECT_EQ(state.content_height(), 720.0f);
  state.set_custom_title_bar(true);
  // The custom title bar takes 36 pixels off the 720. The binding updates at once, without a turn
  // of the event loop.
  EXPECT_EQ(state.content_height(), 684.0f);
  // The 4 in the object name is the number of AppScreen::Unlock, so renumbering the screens also
  // affects this lookup.
  auto* unlock_slot = root->findChild<QObject*>(QStringLiteral("screen_slot_4"));
  ASSERT_NE(unlock_slot, nullptr);
  EXPECT_TRUE(unlock_slot->property("active").toBool());
}

// What the root window's engine builds asynchronously is built in slices, between which the
// event loop goes on: the window stays responsive, shown or not, while a large screen is built.
TEST_F(AppStateTest, TheRootWindowsEngineBuildsInSlices) {
  talvex::ui::prepare_gui();
  QQmlEngine engine;
  auto window = talvex::ui::create_root_window(engine, state);
  ASSERT_TRUE(window.has_value()) << window.error().full();
  std::unique_ptr<QQuickWindow> root(*window);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nItem { Repeater { model: 5000; Item { width: index } } }", QUrl());
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  QQmlIncubator incubator(QQmlIncubator::Asynchronous);
  component.create(incubator);
  // An asynchronous incubator needs a controller on its engine and otherwise finishes inside
  // create(). Still loading here means that create_root_window installed one.
  EXPECT_TRUE(incubator.isLoading());
  int turns = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
  // With an interval of zero the timer fires whenever the event loop gets a turn, so turns counts
  // how often other work could run between slices.
  tick.start(0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The time limit keeps a build that never finishes from hanging the test; the assertion after
  // the loop then reports it.
  while (incubator.isLoading() && std::chrono::steady_clock::now() < limit) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  ASSERT_TRUE(incubator.isReady());
  EXPECT_GT(turns, 2) << "built in one go";
  // A finished incubator leaves the object to its caller, so it is deleted here, before the
  // component and the engine.
  std::unique_ptr<QObject> built(incubator.object());
  auto* item = qobject_cast<QQuickItem*>(built.get());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->childItems().size(), 5001);  // the repeater and its items
}

TEST_F(AppStateTest, CloseRequestRunsTheHandlerAndHides) {
  QWindow window;
  window.show();
  int requests = 0;
  talvex::ui::on_close_request(window, [&] { ++requests; });
  QCloseEvent close;
  QCoreApplication::sendEvent(&window, &close);
  EXPECT_EQ(requests, 1);
  // A close event starts out accepted, which would let Qt close the window. The helper has to
  // refuse it and hide the window itself, which is why it can be shown again below.
  EXPECT_FALSE(close.isAccepted());
  EXPECT_FALSE(window.isVisible());
  window.show();
  EXPECT_TRUE(window.isVisible());
}

TEST_F(AppStateTest, MaximizedIsWhatTheWindowSystemSays) {
  // Hides the fixture's state. Declared before the window, it outlives it, so a change of the
  // window's state during its destruction still finds a live object.
  AppState state(nullptr);
  QWindow window;
  window.show();
  talvex::ui::follow_maximized(window, state);
  // The return value tells what the toggle asked for: true for maximize, false for restore.
  EXPECT_TRUE(talvex::ui::toggle_maximize(window));
  EXPECT_TRUE(state.window_maximized());
  // The window system undoes it (or never granted it): the flag follows, and the button's
  // next toggle maximizes again instead of restoring.
  QWindowSystemInterface::handleWindowStateChanged<QWindowSystemInterface::SynchronousDelivery>(
      &window, Qt::WindowNoState);
  // Synchronous delivery handles the change within the call, so the flag can be checked without
  // running the event loop.
  EXPECT_FALSE(state.window_maximized());
  // The toggle goes by the window's present state, not by its own last action. After the outside
  // restore it maximizes again and returns true, and the one after that restores and returns
  // false.
  EXPECT_TRUE(talvex::ui::toggle_maximize(window));
  EXPECT_TRUE(state.window_maximized());
  EXPECT_FALSE(talvex::ui::toggle_maximize(window));
  EXPECT_FALSE(state.window_maximized());
  // Maximized by the window system alone.
  QWindowSystemInterface::handleWindowStateChanged<QWindowSystemInterface::SynchronousDelivery>(
      &window, Qt::WindowMaximized);
  EXPECT_TRUE(state.window_maximized());
}

// Needs neither the fixture nor an application, as it only maps numbers to edges. Zones 0 to 3 are
// single sides and 4 to 7 are corners that join two sides. The extra row shows that 8, one past
// the last corner, gives the same edges as 7 rather than none.
TEST(WindowFrame, ResizeEdgesPerZone) {
  const std::pair<int, Qt::Edges> table[] = {
      {0, Qt::TopEdge},
      {1, Qt::BottomEdge},
      {2, Qt::RightEdge},
      {3, Qt::LeftEdge},
      {4, Qt::TopEdge | Qt::RightEdge},
      {5, Qt::TopEdge | Qt::LeftEdge},
      {6, Qt::BottomEdge | Qt::RightEdge},
      {7, Qt::BottomEdge | Qt::LeftEdge},
      {8, Qt::BottomEdge | Qt::LeftEdge},
  };
  for (const auto& [edge, expected] : table) EXPECT_EQ(talvex::ui::resize_edges(edge), expected) << edge;
}

}  // namespace

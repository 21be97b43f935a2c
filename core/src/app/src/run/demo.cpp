/*
 * Fills the window's state with fixed, made-up contacts and chats, for showing the interface
 * without a real account. fill_demo_data puts in the rows, totals and first conversation, and the
 * handler from install_demo_select_chat then swaps conversations as chats are picked. The tables
 * are constant; what changes is the contacts model in the state, whose unread counts are cleared
 * on selection and from which the totals are worked out again.
 */
#include "talvex/app/run/demo.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace talvex::app {
namespace {

// demo_contact_id puts this before the contact's name, so two rows have different ids only if
// their names differ.
constexpr const char* kDemoIdPrefix = "1111222233334444555566667777888899990000aaaabbbbccccddddeeeeffff";

// In these tables true marks a line sent by the user, false one from the contact.
constexpr DemoLine kChat1[] = {
    {false, "hey, are you around?"},
    {true, "yep — what's up"},
    {false, "the new build is live, just wanted to confirm"},
    {false, "look at the bubble alignment — should be much better now"},
    {true, "yeah I can see them — accent on the right, surface on the left ✓"},
    {true,
     "this is a slightly longer self-message just to verify wrap behaviour at max-width 560 px — does the "
     "bubble cap correctly or run off the edge"},
    {false, "ok looks good"},
    {false, "see you tomorrow"},
};
constexpr DemoLine kChat2[] = {
    {true, "you saw that drop?"},
    {false, "lol yes"},
    {false, "the way the prices just nuked, can't believe people held"},
    {true, "I was watching it live on stream"},
    {false, "anyway send me that meme"},
    {false, "the one with the dog"},
    {false, "lol that meme"},
};
constexpr DemoLine kChat3[] = {
    {false, "fwiw I pushed the storage migration"},
    {true, "thanks — does it auto-run on next start?"},
    {false, "yes, idempotent so safe to re-run"},
    {true, "ok thx"},
};
constexpr DemoLine kChat4[] = {
    {false, "успех 🎉"},
    {true, "поздравляю!"},
    {false, "сейчас сделаю ещё пару репортов и поедем"},
    {false, "🚀"},
};
constexpr DemoLine kChat5[] = {
    {true, "free for a quick call later?"},
    {false, "in a meeting now"},
    {false, "ping me later"},
};

// The second field repeats the last line of the conversation by hand; nothing derives it, so
// change both together. Names must be unique, because conversations are looked up by name. The
// first entry is the chat open at start.
constexpr DemoContact kContacts[] = {
    {"Maria", "see you tomorrow", true, 0, kChat1},
    {"Tom", "lol that meme", true, 3, kChat2},
    {"Natalie", "ok thx", false, 0, kChat3},
    {"Sasha", "🚀", true, 1, kChat4},
    {"Oliver", "ping me later", false, 0, kChat5},
};

// QString counts UTF-16 units, so a name starting with an emoji needs two of them; taking one
// would leave half a character. An empty name gives "?".
QString initial_of(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(first).toUpper();
}

// A 32-bit FNV-1a hash of the UTF-8 bytes, reduced to 0 to 4, so a name keeps its colour from run
// to run. "a" hashes to 3826002220, which gives 0. An empty name gets 1 without hashing.
int demo_color_index(const QString& name) {
  if (name.isEmpty()) return 1;
  std::uint32_t hash = 2166136261u;
  for (const char byte : name.toUtf8()) {
    // Without the cast, a byte above 127 could be sign-extended and flip the upper bits of the
    // hash too.
    hash ^= static_cast<std::uint8_t>(byte);
    hash *= 16777619u;
  }
  return static_cast<int>(hash % 5);
}

// Changes A to Z only, by adding 32 ('M' 77 becomes 'm' 109); other letters, such as Cyrillic
// capitals, stay as they are, unlike with QString::toLower.
QString ascii_lower(const QString& text) {
  QString out = text;
  for (auto& c : out) {
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  }
  return out;
}

ui::ContactItem contact_row(const DemoContact& contact) {
  const QString name = QString::fromUtf8(contact.name);
  ui::ContactItem row;
  row.endpoint_id = demo_contact_id(name);
  row.initial = initial_of(name);
  row.last_message = QString::fromUtf8(contact.last_message);
  row.name = name;
  row.username = ascii_lower(name);
  row.color_index = demo_color_index(name);
  row.unread = contact.unread;
  row.muted = false;
  row.online = contact.online;
  return row;
}

// Builds the rows for the first contact with this exact name; an unknown name gives an empty
// model. The nickname becomes the sender of the user's own lines.
std::unique_ptr<ui::MessageModel> conversation_model(const QString& name, const QString& nickname) {
  auto model = std::make_unique<ui::MessageModel>();
  std::vector<ui::MessageItem> rows;
  for (const auto& contact : kContacts) {
    if (QString::fromUtf8(contact.name) != name) continue;
    for (const auto& line : contact.conversation) {
      ui::MessageItem row;
      row.sender = line.is_self ? nickname : name;
      // Every row carries the same ids and time, so rows cannot be told apart by them.
      row.id = QStringLiteral("-1");
      row.msg_id = QStringLiteral("0");
      row.text = QString::fromUtf8(line.text);
      row.time_label = QStringLiteral("12:34");
      row.late = false;
      row.delivered = true;
      row.is_self = line.is_self;
      row.first_unread = false;
      rows.push_back(std::move(row));
    }
    break;
  }
  model->set_rows(std::move(rows));
  return model;
}

// The bell's badge and the panel's unread list follow the rows' unread counts.
void set_unread_totals(ui::AppState& state) {
  // Counted afresh from the model rather than adjusted. The starting table has unread counts of 3
  // and 1, giving a total of 4 and two rows; opening the chat with 3 leaves 1 and one row.
  int total = 0;
  std::vector<ui::ContactItem> unread_rows;
  for (const auto& row : state.contacts_model().rows()) {
    if (row.unread <= 0) continue;
    total += row.unread;
    unread_rows.push_back(row);
  }
  auto unread = std::make_unique<ui::ContactModel>();
  unread->set_rows(std::move(unread_rows));
  state.set_unread_chats(std::move(unread));
  state.set_unread_total(total);
}

}  // namespace

// Only the exact value "1" turns the demo on; unset, empty or "true" leaves it off.
bool demo_mode_from_env() {
  const char* value = std::getenv(kUiDebugVar);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::span<const DemoContact> demo_contacts() { return kContacts; }

QString demo_contact_id(const QString& name) { return QString::fromLatin1(kDemoIdPrefix) + name; }

void fill_demo_data(ui::AppState& state) {
  const QString nickname = QString::fromLatin1(kDemoNickname);
  state.set_own_endpoint_id(QString::fromLatin1(kDemoOwnId));
  state.set_own_nickname(nickname);
  state.set_own_initial(initial_of(nickname));
  state.set_own_username(nickname.toLower());
  state.set_username_registry_available(true);

  auto contacts = std::make_unique<ui::ContactModel>();
  std::vector<ui::ContactItem> rows;
  for (const auto& contact : kContacts) rows.push_back(contact_row(contact));
  contacts->set_rows(std::move(rows));
  state.set_contacts(std::move(contacts));
  // Has to follow set_contacts, because the totals are read from the contacts model in the state.
  set_unread_totals(state);
  // The same entry as the selected index 0 set below; the two must stay in step.
  state.set_chat_messages(conversation_model(QString::fromUtf8(kContacts[0].name), nickname));

  state.set_selected_contact(0);
  state.set_chat_open(true);
  state.set_update_ready(false);
  state.set_update_status(QString());
  state.set_screen(ui::AppScreen::Main);
}

void demo_select_chat(const WindowRef& window, const QString& nickname, const QString& endpoint_id) {
  auto* state = qobject_cast<ui::AppState*>(window.upgrade());
  // The reference yields no state once its target is gone, and the click is then ignored.
  if (state == nullptr) return;
  auto& contacts = state->contacts_model();
  int index = -1;
  for (std::size_t i = 0; i < contacts.rows().size(); ++i) {
    if (contacts.rows()[i].endpoint_id == endpoint_id) {
      index = static_cast<int>(i);
      break;
    }
  }
  // An id that matches no row selects -1, closes the chat and empties the messages.
  state->set_selected_contact(index);
  if (index < 0) {
    state->set_chat_open(false);
    state->set_chat_messages(std::make_unique<ui::MessageModel>());
    return;
  }
  // A copy, so that the changed row can be handed to set_row and still be read afterwards.
  ui::ContactItem row = contacts.rows()[static_cast<std::size_t>(index)];
  if (row.unread != 0) {
    row.unread = 0;
    contacts.set_row(index, row);
    set_unread_totals(*state);
  }
  // An offline contact's messages are still loaded, but the chat is not marked open.
  state->set_chat_open(row.online);
  state->set_chat_messages(conversation_model(row.name, nickname));
  // Raised on each selection that finds a row, so the value changes even when the same chat is
  // picked again. At INT_MAX it stays put, since signed overflow is undefined.
  const int tick = state->scroll_to_end_tick();
  state->set_scroll_to_end_tick(tick == INT_MAX ? tick : tick + 1);
}

// Replaces the select_chat handler already in the state, so it must run after whatever else sets
// one; run calls it after the action handlers are installed. The lambda holds a WindowRef, not the
// state itself.
void install_demo_select_chat(ui::AppState& state, QWindow* window) {
  state.handlers().select_chat = [ref = WindowRef::here(&state, window),
                                  nickname = QString::fromLatin1(kDemoNickname)](const QString& id) {
    demo_select_chat(ref, nickname, id);
  };
}

}  // namespace talvex::app

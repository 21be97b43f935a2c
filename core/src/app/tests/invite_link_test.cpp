/*
 * Follows an invite link from raw text to the add-friend form. The first tests need no
 * application: text is parsed into a name or an id, sifted by a cheaper prefix check, and turned
 * back into a link. The others pass a link through a slot that holds one text, where a newer link
 * replaces an older one. That slot and the registered window outlive a single test, so both are
 * cleared before use. A link handled on another thread reaches the form only once the Qt loop
 * runs, and while the form has no own id the link stays in the slot.
 */
#include "talvex/app/invite_link.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QVariant>

#include <thread>

#include "talvex/app/invite_handoff.hpp"
#include "talvex/app/tray_glue.hpp"
#include "talvex/codec/hex.hpp"

namespace talvex::app {
namespace {

// The public key of RFC 8032's first test vector, as hex and as base32.
constexpr std::string_view kIdHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The same 32 bytes without padding: 256 bits at 5 per character need 52 characters.
constexpr std::string_view kIdBase32 = "25NJQAMCWEFLPVKL73J4SZAHHIHOC4XT3KTCGJNPAINGR5YHKENA";
constexpr std::string_view kIdUpper = "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A";

// Decodes the hex directly, not through the link parser, so that the expected value does not
// depend on the code under test.
InviteTarget::Id id_target() {
  InviteTarget::Id id{};
  const auto bytes = codec::hex_decode(kIdHex);
  std::copy(bytes->begin(), bytes->end(), id.id.begin());
  return id;
}

// Joins the parts of a link. Each view is turned into a string first because operator+ does not
// take a string and a string_view in C++20.
std::string s(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  return std::string(a) + std::string(b) + std::string(c);
}

// No expected target means that the link must be refused.
struct ParseCase {
  std::string link;
  std::optional<InviteTarget> expected;
};

TEST(InviteLink, ParsesEveryForm) {
  const std::string id(kIdHex);
  // Escapes are decoded before the name is cleaned: "@%20%20river%20" becomes "@  river ", then
  // loses the @ and the spaces. An incomplete or invalid escape stays as written, so "%41%4" gives
  // "A%4", while the byte ff is not UTF-8 and becomes the replacement character EF BF BD. Scheme
  // and host must match in lower case, and base32 is accepted in either case but hex in lower case
  // alone.
  const std::vector<ParseCase> cases{
      {"talvex://add/@river", InviteTarget::Name{"river"}},
      {"talvex://add/river", InviteTarget::Name{"river"}},
      {"  talvex://add/@river \n", InviteTarget::Name{"river"}},
      {"https://talvex.example/add/%40pine", InviteTarget::Name{"pine"}},
      {"https://talvex.example/add/@pine", InviteTarget::Name{"pine"}},
      {"http://talvex.example/add/@pine", InviteTarget::Name{"pine"}},
      {"http://www.talvex.example/add/@pine", InviteTarget::Name{"pine"}},
      {s("https://www.talvex.example/add/", id, "?ref=x#frag"), id_target()},
      {s("talvex://add/", id), id_target()},
      {s("talvex://add///", id, "///"), id_target()},
      {s("talvex://add/", kIdBase32), id_target()},
      {s("talvex://add/", "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpainGR5YHKENA"), id_target()},
      // Upper-case hex is no id: it is taken as a username.
      {s("talvex://add/", kIdUpper), InviteTarget::Name{std::string(kIdUpper)}},
      // 64 hex digits that are not a curve point: a username too.
      {s("talvex://add/", std::string(63, '0'), "1"), InviteTarget::Name{std::string(63, '0') + "1"}},
      {"talvex://add/%41%4", InviteTarget::Name{"A%4"}},
      {"talvex://add/%zz", InviteTarget::Name{"%zz"}},
      {"talvex://add/@%20%20river%20", InviteTarget::Name{"river"}},
      {"talvex://add/%ff", InviteTarget::Name{"\xEF\xBF\xBD"}},
      {"talvex://add/", std::nullopt},
      {"talvex://add/@   ", std::nullopt},
      {"talvex://add/@%20", std::nullopt},
      {"talvex://add/?x=1", std::nullopt},
      {"talvex://add/ / ", std::nullopt},
      {"TALVEX://add/@river", std::nullopt},
      {"talvex://other/@river", std::nullopt},
      {"https://TALVEX.example/add/@river", std::nullopt},
      {"https://evil.example/add/@river", std::nullopt},
      {"ftp://talvex.example/add/@river", std::nullopt},
      {"@river", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_invite_link(c.link), c.expected) << c.link;
  }
}

// The quick test looks at the start of the text alone, so "/added" passes although it is not the
// add path. A true result therefore does not promise a target, and callers still have to parse.
TEST(InviteLink, QuickTestIsLooserThanTheParser) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"talvex://add/@river", true},
      {" talvex://anything ", true},
      {"talvex://", true},
      {"https://talvex.example/add", true},
      {"https://talvex.example/added", true},
      {"http://talvex.example/add/x", true},
      {"https://www.talvex.example/add/x", true},
      {"http://www.talvex.example/add/x", true},
      {"https://talvex.example/", false},
      {"talvex:/add/x", false},
      {"Talvex://add/x", false},
      {"--verbose", false},
      {"", false},
  };
  for (const auto& [link, expected] : cases) {
    EXPECT_EQ(is_invite_link(link), expected) << link;
    // The bare scheme passes the quick test but names nobody, so the parser has to refuse it.
    if (link.starts_with("talvex://") && !link.starts_with("talvex://add/")) {
      EXPECT_FALSE(parse_invite_link(link).has_value()) << link;
    }
  }
}

TEST(InviteLink, CanonicalTextAndProducedLinks) {
  EXPECT_EQ(canonical_invite_text(InviteTarget::Name{"river"}), "@river");
  EXPECT_EQ(canonical_invite_text(id_target()), kIdHex);

  const std::string id(kIdHex);
  // All leading @ signs go and one is put back, so "@@river" and "river" give the same link. A
  // username of "@" is then empty and falls back to the id, just as a missing one does.
  EXPECT_EQ(make_invite_link("@@river", id), "https://talvex.example/add/@river");
  EXPECT_EQ(make_invite_link("river", id), "https://talvex.example/add/@river");
  EXPECT_EQ(make_invite_link("", id), "https://talvex.example/add/" + id);
  EXPECT_EQ(make_invite_link("@", id), "https://talvex.example/add/" + id);
  EXPECT_EQ(make_invite_link(std::nullopt, id), "https://talvex.example/add/" + id);
  // A produced link parses back to what it names.
  EXPECT_EQ(parse_invite_link(make_invite_link("river", id)), InviteTarget{InviteTarget::Name{"river"}});
  EXPECT_EQ(parse_invite_link(make_invite_link(std::nullopt, id)), InviteTarget(id_target()));
}

TEST(PendingInvite, NewestLinkWinsAndTakingEmptiesTheSlot) {
  // Another test in the same process may have left a link, which would break the check for an
  // empty slot below.
  take_pending_invite_text();
  EXPECT_FALSE(set_pending_invite("talvex://nothing"));
  EXPECT_FALSE(take_pending_invite_text().has_value());
  EXPECT_TRUE(set_pending_invite("talvex://add/@first"));
  EXPECT_TRUE(set_pending_invite("talvex://add/second"));
  // The slot keeps the canonical text, not the link, so "add/second" comes back with its @.
  EXPECT_EQ(take_pending_invite_text(), "@second");
  EXPECT_FALSE(take_pending_invite_text().has_value());
}

// The root state of the add-friend form, as the UI's state object carries it.
struct FormState {
  QObject state;
  // An empty own id stands for an endpoint that is not up yet. The properties are dynamic ones,
  // found by name, so the names here must match those the handoff code uses.
  explicit FormState(const char* own_id) {
    state.setProperty("own_endpoint_id", QString(own_id));
    state.setProperty("add_friend_input", QString());
    state.setProperty("add_friend_open", false);
  }
  std::string input() const { return state.property("add_friend_input").toString().toStdString(); }
  bool open() const { return state.property("add_friend_open").toBool(); }
};

class InviteHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    take_pending_invite_text();
    tray_detach_window();
  }
  void TearDown() override { tray_detach_window(); }
  // QCoreApplication keeps referring to argc and argv for as long as it lives. These members are
  // declared before app_ so that they are built first and destroyed last.
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QCoreApplication app_{argc_, argv_};
};

TEST_F(InviteHandoff, WaitsWhileTheEndpointIsDownThenApplies) {
  FormState form("");
  const auto ref = WindowRef::here(&form.state, nullptr);
  // With no own id neither call may touch the form. Both texts go to the slot, where "@two"
  // replaces "@one".
  apply_invite_to_ui(ref, "@one");
  apply_invite_to_ui(ref, "@two");
  EXPECT_FALSE(form.open());

  // The view covers a whole string literal, so data() ends in a null as the QString constructor
  // needs.
  form.state.setProperty("own_endpoint_id", QString(kIdHex.data()));
  take_pending_invite(ref);
  EXPECT_EQ(form.input(), "@two");
  EXPECT_TRUE(form.open());
  EXPECT_EQ(form.state.property("add_friend_status").toString().toStdString(), kInviteHint);
  EXPECT_FALSE(take_pending_invite_text().has_value());
}

TEST_F(InviteHandoff, ListenerThreadPostsToTheRegisteredWindow) {
  FormState form(kIdHex.data());
  // No window registered yet: the link waits in the slot.
  std::thread([] { EXPECT_TRUE(handle_invite_link(" talvex://add/@early ")); }).join();
  // Taking the text also empties the slot, so the link that arrives later is the only one that can
  // fill the form.
  EXPECT_EQ(take_pending_invite_text(), "@early");

  tray_attach_window(WindowRef::here(&form.state, nullptr));
  // The link without a name is refused and posts nothing of use; the second decodes to "@pine".
  // Joining first makes sure that the posting is over before the form is checked.
  std::thread([] {
    EXPECT_FALSE(handle_invite_link("talvex://add/"));
    EXPECT_TRUE(handle_invite_link("https://talvex.example/add/%40pine"));
  }).join();
  EXPECT_FALSE(form.open());  // applied on the UI thread, not on the listener's
  // Runs what the other thread posted, here on the thread that owns the form.
  QCoreApplication::processEvents();
  EXPECT_EQ(form.input(), "@pine");
  EXPECT_TRUE(form.open());
}

TEST_F(InviteHandoff, ClosureForAVanishedWindowKeepsTheLink) {
  auto form = std::make_unique<FormState>(kIdHex.data());
  tray_attach_window(WindowRef::here(&form->state, nullptr));
  // The join puts the closure in the queue while the window still exists. The form is destroyed
  // next and events run last; in another order the closure would find a live window and the case
  // would not be tested.
  std::thread([] { handle_invite_link("talvex://add/@late"); }).join();
  form.reset();
  QCoreApplication::processEvents();
  // The closure finds no window to fill, so the text must still be in the slot for a later window
  // to take.
  EXPECT_EQ(take_pending_invite_text(), "@late");
}

}  // namespace
}  // namespace talvex::app

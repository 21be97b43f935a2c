/*
 * Sends made-up key events through a Qt application with the layout hook installed and compares
 * what the receiving object gets with a table of expectations. Each row gives the key and text a
 * layout would produce plus the scan code of the physical key, and KeyRecorder keeps what arrives.
 * Control with a letter key must arrive as the Latin letter, while the other rows must pass
 * unchanged. A second test checks the scan code table behind this without an application.
 */
#include "talvex/desktop/kbd_layout_fix.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>

#include <cstdlib>

namespace talvex::desktop {
namespace {

// Records the key events that reach it.
class KeyRecorder : public QObject {
 public:
  struct Seen {
    QEvent::Type type;
    int key;
    QString text;
    Qt::KeyboardModifiers mods;
  };
  std::vector<Seen> seen;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
      auto* k = static_cast<QKeyEvent*>(e);
      seen.push_back({e->type(), k->key(), k->text(), k->modifiers()});
      // True marks the event as handled. Other events go to QObject, so they do not disturb the
      // count of seen keys.
      return true;
    }
    return QObject::event(e);
  }
};

// XKB keycodes (evdev + 8) of some physical keys.
constexpr quint32 kKeyC = 54, kKeyV = 55, kKeyA = 38, kKeyQ = 24, kKeySemicolon = 47, kKey1 = 10;
// What a Russian layout gives on them.
constexpr int kCyrillicEs = 0x441, kCyrillicEm = 0x43c, kCyrillicEf = 0x444, kCyrillicZhe = 0x436;

struct Case {
  const char* what;
  QEvent::Type type;
  int key;
  Qt::KeyboardModifiers mods;
  // The native scan code tells the physical key whatever the layout: 54 is the C key, though the
  // row's `key` may be Cyrillic.
  quint32 scan;
  int expected_key;
  QString expected_text;
};

class LayoutFixTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, and so before app_ picks its platform plugin.
  // Set later, the variable would have no effect.
  static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  // QGuiApplication keeps a reference to argc and uses argv while it lives, so these members must
  // stay declared before app_: they are then built earlier and destroyed later.
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QGuiApplication app_{argc_, argv_};
};

TEST_F(LayoutFixTest, CtrlLetterKeysBecomeTheirLatinLetters) {
  install_layout_hook();
  const auto ctrl = Qt::ControlModifier;
  const QString cyr_es = QString(QChar(kCyrillicEs));
  const std::vector<Case> cases{
      {"Ctrl+C on Cyrillic", QEvent::KeyPress, kCyrillicEs, ctrl, kKeyC, Qt::Key_C, "c"},
      {"Ctrl+V on Cyrillic", QEvent::KeyPress, kCyrillicEm, ctrl, kKeyV, Qt::Key_V, "v"},
      {"Ctrl+A on Cyrillic", QEvent::KeyPress, kCyrillicEf, ctrl, kKeyA, Qt::Key_A, "a"},
      {"Ctrl+Shift+C: still lower case", QEvent::KeyPress, kCyrillicEs, ctrl | Qt::ShiftModifier, kKeyC,
       Qt::Key_C, "c"},
      {"Ctrl+Alt+C: passed", QEvent::KeyPress, kCyrillicEs, ctrl | Qt::AltModifier, kKeyC, kCyrillicEs, cyr_es},
      {"AltGr+C: passed", QEvent::KeyPress, kCyrillicEs, ctrl | Qt::GroupSwitchModifier, kKeyC, kCyrillicEs,
       cyr_es},
      {"no Ctrl: passed", QEvent::KeyPress, kCyrillicEs, Qt::NoModifier, kKeyC, kCyrillicEs, cyr_es},
      {"release: passed", QEvent::KeyRelease, kCyrillicEs, ctrl, kKeyC, kCyrillicEs, cyr_es},
      {"Ctrl+Latin Q on AZERTY-like: passed", QEvent::KeyPress, Qt::Key_A, ctrl, kKeyQ, Qt::Key_A, "a"},
      {"Ctrl on the ; key: not a letter key", QEvent::KeyPress, kCyrillicZhe, ctrl, kKeySemicolon, kCyrillicZhe,
       QString(QChar(kCyrillicZhe))},
      {"Ctrl+1: passed", QEvent::KeyPress, Qt::Key_1, ctrl, kKey1, Qt::Key_1, "1"},
      {"Ctrl+F5: passed", QEvent::KeyPress, Qt::Key_F5, ctrl, 71, Qt::Key_F5, ""},
  };
  for (const auto& c : cases) {
    KeyRecorder target;
    QString text = c.expected_text;
    // The event must go in with the text the layout gives, not the expected one. In the first row
    // it carries the Cyrillic letter and has to arrive as "c".
    if (c.key == kCyrillicEs || c.key == kCyrillicEm || c.key == kCyrillicEf) text = QString(QChar(c.key));
    QKeyEvent event(c.type, c.key, c.mods, c.scan, 0, 0, text);
    QCoreApplication::sendEvent(&target, &event);
    // Exactly one event may arrive: a hook that sent a replacement and also let the original
    // through would give two.
    ASSERT_EQ(target.seen.size(), 1u) << c.what;
    EXPECT_EQ(target.seen[0].type, c.type) << c.what;
    EXPECT_EQ(target.seen[0].key, c.expected_key) << c.what;
    EXPECT_EQ(target.seen[0].text, c.expected_text) << c.what;
    EXPECT_EQ(target.seen[0].mods, c.mods) << c.what;
  }
}

TEST(LatinLetterAt, EveryLetterKeyOnce) {
  std::string letters;
  for (quint32 code = 0; code < 256; ++code) {
    if (auto l = latin_letter_at(code)) letters += *l;
  }
  std::sort(letters.begin(), letters.end());
  // After sorting, a missing letter or one found on two keys would both change the string.
  EXPECT_EQ(letters, "abcdefghijklmnopqrstuvwxyz");
  // 54 is evdev's 46 for the C key plus 8.
  EXPECT_EQ(latin_letter_at(54), 'c');
  EXPECT_EQ(latin_letter_at(0), std::nullopt);
}

}  // namespace
}  // namespace talvex::desktop

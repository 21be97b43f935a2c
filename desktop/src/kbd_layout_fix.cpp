/*
 * Lets Ctrl shortcuts work by key position when the active layout yields no Latin letter. A filter
 * on the application object watches key presses, looks up the US letter at the pressed position,
 * and sends the receiver a substitute press in place of the original. The application must exist
 * before the hook is installed, and each installation adds another filter.
 */
#include "talvex/desktop/kbd_layout_fix.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

#include <array>

#include "talvex/log.hpp"

namespace talvex::desktop {
namespace {

// Evdev codes of the letter keys, in the order of the US layout's rows.
constexpr std::array<std::pair<quint32, char>, 26> kLetterKeys{{
    {16, 'q'}, {17, 'w'}, {18, 'e'}, {19, 'r'}, {20, 't'}, {21, 'y'}, {22, 'u'}, {23, 'i'}, {24, 'o'},
    {25, 'p'}, {30, 'a'}, {31, 's'}, {32, 'd'}, {33, 'f'}, {34, 'g'}, {35, 'h'}, {36, 'j'}, {37, 'k'},
    {38, 'l'}, {44, 'z'}, {45, 'x'}, {46, 'c'}, {47, 'v'}, {48, 'b'}, {49, 'n'}, {50, 'm'},
}};
constexpr quint32 kXkbOffset = 8;

}  // namespace

// XKB key codes are the evdev codes plus 8: native code 54 stands for evdev 46, which gives 'c'.
std::optional<char> latin_letter_at(quint32 native_scan_code) {
  if (native_scan_code < kXkbOffset) return std::nullopt;
  for (const auto& [code, letter] : kLetterKeys) {
    if (code + kXkbOffset == native_scan_code) return letter;
  }
  return std::nullopt;
}

bool LayoutFix::eventFilter(QObject* receiver, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers();
  // AltGr combinations come as Ctrl+Alt or as the group switch: left alone.
  if (!(mods & Qt::ControlModifier) || (mods & (Qt::AltModifier | Qt::GroupSwitchModifier))) return false;
  if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) return false;  // already Latin
  const auto letter = latin_letter_at(key->nativeScanCode());
  if (!letter) return false;

  // For 'c' this is Key_A + 2, which is Key_C.
  const int latin_key = Qt::Key_A + (*letter - 'a');
  QKeyEvent latin(QEvent::KeyPress, latin_key, mods, key->nativeScanCode(), key->nativeVirtualKey(),
                  key->nativeModifiers(), QString(QChar(*letter)), key->isAutoRepeat(), key->count(),
                  key->device());
  // The substitute passes through this filter again, where its Latin key lets it through, so there
  // is no endless loop. Delivery ends before sendEvent returns, so the event can live on the
  // stack.
  QCoreApplication::sendEvent(receiver, &latin);
  return true;  // the original press is swallowed
}

void install_layout_hook() {
  auto logger = log::get("talvex_desktop::kbd_layout_fix");
  auto* app = QCoreApplication::instance();
  if (app == nullptr) {
    logger->warn(
        "layout-independent shortcuts disabled: no application to filter key events; Ctrl-shortcuts "
        "will only work on a US-Latin layout");
    return;
  }
  // The application is the parent and deletes the filter.
  app->installEventFilter(new LayoutFix(app));
  logger->info("layout-independent keyboard shortcuts enabled");
}

}  // namespace talvex::desktop

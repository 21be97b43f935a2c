#pragma once

class QObject;

namespace talvex::ui {

// Creates and drops one instance of each part of the main screen (main/MainScreenParts.qml),
// one part a turn of the event loop, from the next turn on, for while a key derivation runs
// before the screen: the first instance of a QML type links its compiled code and loads its
// fonts, and the screen's own creation then no longer holds the UI thread for that too. Once
// per engine; stops when `window`'s slot shows the main screen. Its load queues beside those of
// start_loading_screen, in the order asked. Then, once the main screen is settled, the parts of
// the notifications panel (notifications/NotificationsPanelParts.qml) in the same way, for its
// first opening, until the main screen goes. Does nothing for a window not made by a QML engine.
void warm_up_main_screen(QObject* window);

}  // namespace talvex::ui

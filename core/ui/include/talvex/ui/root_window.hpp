#pragma once

#include <QImage>
#include <QQuickWindow>
#include <QWindow>

#include <functional>

#include "talvex/error.hpp"
#include "talvex/ui/app_state.hpp"

class QQmlEngine;

namespace talvex::ui {

// Program-wide UI set-up, once, after the QGuiApplication exists and before any window: the
// standard widgets' light style, the embedded fonts (Inter 400/500/600/700, JetBrains Mono
// 400/500), "Inter" at 13 px as the default text font and the program icon. The same as
// prepare_first_frame_gui() followed by complete_gui().
void prepare_gui();

// What the first frame needs: the rendering defaults the environment leaves unset (frame
// pacing, the size of the atlas of small pictures), the style, Inter 400/600/700 (all the first
// screens and the title strip use) and the default text font.
void prepare_first_frame_gui();
// Sets those rendering defaults, then starts registering the three faces and decoding the logo
// on a thread of their own, as early as the application object exists and before other threads
// start; prepare_first_frame_gui() then waits for the faces instead of registering them.
void start_preparing_first_frame_gui();
// The program's logo at its full size, decoded once; on the UI thread.
QImage logo_image();
// The logo scaled smoothly to fit `size`; the sizes the first screens ask for come ready from
// the thread of start_preparing_first_frame_gui. On the UI thread.
QImage logo_image(const QSize& size);
// The rest, for after the first frame: Inter 500, JetBrains Mono 400/500, the program icon.
void complete_gui();

// Runs `work` once on the window's thread, after the window's first frame is on screen.
void after_first_frame(QQuickWindow& window, std::function<void()> work);

// Starts loading the root window's QML and its imports for `engine` in the background, so
// that the start-up's other work overlaps it; `state` becomes the engine's `App` and the style
// is chosen. create_root_window finishes the load.
void start_loading_root_window(QQmlEngine& engine, AppState& state);

// Starts loading the QML of the screen that `window`'s slot for `screen` shows, and its imports,
// in the background from the next turn of the event loop, once per file, so that showing the
// screen later only creates it; for while a key derivation runs before it. Loads queue in the
// order asked. Does nothing for a window not made by a QML engine.
void start_loading_screen(QObject* window, AppScreen::Value screen);

// Creates the root window `AppWindow` for `state` in `engine`; `state` becomes the engine's
// `App`. The window is created hidden; the caller configures and shows it. The only failure is
// a window that cannot be created (the error carries the QML engine's messages). Once the window
// has shown its first frame, the controls' style starts loading in the background.
Result<QQuickWindow*> create_root_window(QQmlEngine& engine, AppState& state);

// The window operations behind the title strip and the resize zones, for the controller's
// handlers of `start_window_drag`, `start_window_resize`, `minimize_window` and `toggle_maximize`.
// Edge numbers: 0 north, 1 south, 2 east, 3 west, 4 north-east, 5 north-west, 6 south-east,
// 7 (or anything else) south-west.
Qt::Edges resize_edges(int edge);
void start_window_drag(QWindow& window);
void start_window_resize(QWindow& window, int edge);
void minimize_window(QWindow& window);
// Maximizes when not maximized, restores otherwise; returns whether the window is maximized
// now, as the window holds it. The window system answers later and may refuse or undo the
// change: follow_maximized reports that answer.
bool toggle_maximize(QWindow& window);
// Keeps `window_maximized` of `state` equal to whether the window is maximized, on every
// change of its state, whoever made it (the window system included).
void follow_maximized(QWindow& window, AppState& state);

// Runs `handler` on every close request of the window system (Alt+F4, the taskbar, the system
// menu); the answer is always to hide the window, which stays alive and can be shown again.
void on_close_request(QWindow& window, std::function<void()> handler);

}  // namespace talvex::ui

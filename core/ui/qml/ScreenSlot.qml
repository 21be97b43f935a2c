import QtQuick

// One of the six screen slots of the content area: holds its screen while `shown` equals
// `number`, and runs the new screen's start-up step, when it has one. A slot built over frames
// creates its screen a slice per frame; meanwhile the screen shown before it stays in its own
// slot (`held`), so the window never shows an empty area or freezes while a large screen is built.
// A held screen is only drawn: it has handed over and takes no keys or clicks.
Loader {
    id: slot

    property int number
    property int shown: -1
    property int held: -1
    property bool built_over_frames: false
    // A screen built over frames is then shown over three frames, each of them most of a frame
    // with the software renderer when alone: the first makes its scene unseen, the second draws
    // it, the third lets the held screen go (`settled`).
    property int frames_shown: built_over_frames ? 0 : 3
    readonly property bool settled: frames_shown >= 3

    anchors.fill: parent
    active: shown === number || held === number
    enabled: shown === number
    asynchronous: built_over_frames
    // A screen being built is not drawn: the one held is, until it is ready.
    visible: status === Loader.Ready
    opacity: frames_shown >= 2 ? 1 : 0
    onActiveChanged: if (!active && built_over_frames) frames_shown = 0
    onLoaded: {
        // Looked up by name: only some screens have a start-up step.
        const screen = item
        if (screen && typeof screen["run_init_handlers"] === "function")
            screen["run_init_handlers"]()
    }

    // Each tick comes as a frame starts.
    FrameAnimation {
        running: slot.status === Loader.Ready && !slot.settled
        onTriggered: ++slot.frames_shown
    }
}

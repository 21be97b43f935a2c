import QtQuick

// One of the six screen slots of the content area: holds its screen while `shown` equals
// `number`, and runs the new screen's start-up step, when it has one. A slot built over frames
// creates its screen a slice per frame; meanwhile the screen shown before it stays in its own
// slot (`held`), so the window never shows an empty area or freezes while a large screen is built.
Loader {
    property int number
    property int shown: -1
    property int held: -1
    property bool built_over_frames: false

    anchors.fill: parent
    active: shown === number || held === number
    asynchronous: built_over_frames
    // A screen being built is not drawn: the one held is, until it is ready.
    visible: status === Loader.Ready
    onLoaded: {
        // Looked up by name: only some screens have a start-up step.
        const screen = item
        if (screen && typeof screen["run_init_handlers"] === "function")
            screen["run_init_handlers"]()
    }
}

import QtQuick

// Lets an action run once per activation: key presses and clicks that come within `settle_ms`
// after the handler returned (a double click, or input that piled up while the UI thread was
// busy) are dropped instead of starting the action again. The controller itself ignores a
// submit while the key derivation of an earlier one runs.
QtObject {
    id: gate

    property int settle_ms: 250
    property bool running: false
    readonly property bool settling: running || timer.running

    readonly property Timer timer: Timer {
        id: timer
        interval: gate.settle_ms
    }

    // Runs `action` unless a run is under way or has just ended; true when it ran.
    function run(action) {
        if (settling)
            return false
        running = true
        try {
            action()
        } finally {
            running = false
            timer.restart()
        }
        return true
    }
}

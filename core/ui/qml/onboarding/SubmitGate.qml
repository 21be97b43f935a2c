import QtQuick

// Lets an action run once per activation when its handler may block the UI thread for a while
// (a key derivation): the key presses and clicks that piled up in the meantime are delivered
// only after the handler returns, and within `settle_ms` of that they are dropped instead of
// starting the action again.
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

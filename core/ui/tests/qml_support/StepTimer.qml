import QtQuick

// A timer of the test's own. It runs on the clock the scene's timers run on, and of those due by
// the same tick the one started first fires first: what it sees is in order with them, however
// late a busy machine runs the ticks. `then` runs when it fires; `fired` says it has.
Timer {
    property bool fired: false
    property var then: null
    running: true
    onTriggered: {
        fired = true
        if (then)
            then()
    }
}

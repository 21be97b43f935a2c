import QtQuick

// One of the six screen slots of the content area: holds its screen exactly while `shown`
// equals `number`, and runs the new screen's start-up step, when it has one.
Loader {
    property int number
    property int shown: -1

    anchors.fill: parent
    active: shown === number
    onLoaded: {
        // Looked up by name: only some screens have a start-up step.
        const screen = item
        if (screen && typeof screen["run_init_handlers"] === "function")
            screen["run_init_handlers"]()
    }
}

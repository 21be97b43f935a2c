import QtQuick

// One of the six screen slots of the content area: holds its screen exactly while `shown`
// equals `number`, and runs the new screen's start-up step, when it has one.
Loader {
    property int number
    property int shown: -1

    anchors.fill: parent
    active: shown === number
    onLoaded: {
        if (item && typeof item.run_init_handlers === "function")
            item.run_init_handlers()
    }
}

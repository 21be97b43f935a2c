import QtQuick

// A conditional site of the main screen: holds one instance of its component while
// `condition` holds. The site follows its condition once per turn of the event loop, so a
// condition that flips and flips back within one turn keeps the instance and its state.
Loader {
    id: site

    property bool condition: false
    property bool held: false

    function settle() { held = condition }

    active: held
    // Qt 6.4's linter cannot tell that Qt.callLater is a method.
    onConditionChanged: Qt.callLater(site.settle) // qmllint disable type
    Component.onCompleted: settle()
}

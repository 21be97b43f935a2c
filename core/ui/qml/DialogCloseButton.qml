import QtQuick
import Talvex

// The small close button of the profile cards: 40 x 40 with an 18 px X, hover and pressed fills
// that fade over 80 ms, and a focus ring while its key scope, reached by Tab only, has the focus;
// a click or Return, Enter or Space there is `activated`.
Rectangle {
    id: close_button
    objectName: "close_button"

    signal activated()

    readonly property var colour_easing: [0, 0, 0.58, 1, 1, 1]

    width: 40
    height: 40
    radius: 7
    border.width: 0
    color: close_touch.pressed ? "#e5e1d5" : close_touch.containsMouse ? "#eeebe1" : "transparent"
    Behavior on color { ColorAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: close_button.colour_easing } }

    ProfileIcon {
        objectName: "close_icon"
        x: 11
        y: 11
        size: 18
        name: "cross"
        color: close_touch.containsMouse ? "#29261f" : "#6e6a60"
        Behavior on color { ColorAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: close_button.colour_easing } }
    }

    MouseArea {
        id: close_touch
        objectName: "close_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton
        onClicked: close_button.activated()
    }

    Rectangle {
        objectName: "focus_ring"
        anchors.fill: parent
        color: "transparent"
        radius: 7
        border.color: "#c2613f"
        border.width: close_scope.activeFocus ? 2 : 0
    }

    // Reached by Tab only: without width it never takes a click.
    Item {
        id: close_scope
        objectName: "close_scope"
        width: 0
        height: 40
        activeFocusOnTab: true
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                close_button.activated()
            } else {
                event.accepted = false
            }
        }
    }
}

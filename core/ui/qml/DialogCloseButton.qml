import QtQuick
import Talvex

// The small close button of the profile cards: 40 x 40 with an 18 px X, hover and pressed fills
// that fade over 80 ms, and a focus ring while its key scope, reached by Tab only, has the focus;
// a click or Return, Enter or Space there is `activated`.
Rectangle {
    id: close_button
    objectName: "close_button"

    signal activated()

    width: Theme.icon_button
    height: Theme.icon_button
    radius: Theme.radius_small
    border.width: 0
    color: close_touch.pressed ? Theme.pressed_fill : close_touch.containsMouse ? Theme.hover_fill : Theme.transparent
    Behavior on color { HoverColourAnimation {} }

    ProfileIcon {
        objectName: "close_icon"
        x: 11
        y: 11
        size: Theme.icon_large
        name: "cross"
        color: close_touch.containsMouse ? Theme.text : Theme.text_secondary
        Behavior on color { HoverColourAnimation {} }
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
        color: Theme.transparent
        radius: Theme.radius_small
        border.color: Theme.accent
        border.width: close_scope.activeFocus ? 2 : 0
    }

    // Reached by Tab only: without width it never takes a click.
    Item {
        id: close_scope
        objectName: "close_scope"
        width: 0
        height: Theme.icon_button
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

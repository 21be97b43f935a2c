import QtQuick
import Talvex

// The chevron at the start of the conversation header in the narrow layout: closes the
// conversation so that the friends list comes back.
PushArea {
    id: button
    objectName: "back_to_chats_button"

    // The composer's field: it gives up the keyboard focus before the conversation closes.
    property Item composer_field: null

    width: Theme.control_height_large
    height: Theme.control_height_large
    hoverEnabled: true
    cursorShape: Qt.PointingHandCursor
    Accessible.name: "Back to chats"

    onClicked: {
        if (composer_field && composer_field.activeFocus)
            composer_field.focus = false
        App.select_chat("")
    }

    Rectangle {
        objectName: "back_hover"
        width: button.width
        height: button.height
        radius: Theme.radius_small
        color: button.containsMouse ? Theme.hover_fill : Theme.transparent
    }
    MainIcon {
        x: 7
        y: 7
        name: "chevron_left"
        size: 22
        color: Theme.text
    }
}


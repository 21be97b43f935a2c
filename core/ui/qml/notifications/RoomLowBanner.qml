import QtQuick
import Talvex

// Friends' messages wait at their senders while the disk is almost full. Nothing to press:
// the controller clears `room_low` once there is room again.
NotificationCard {
    id: banner
    objectName: "room_low_banner"

    color: Theme.warning_tint
    border.color: Theme.warning

    // The warning icon stays at the top of the row while a long title wraps beside it.
    Item {
        objectName: "title_row"
        width: banner.content_width
        height: Math.max(Theme.icon_medium, title.implicitHeight)

        NotificationIcon {
            objectName: "warning_icon"
            name: "warning"
            color: Theme.warning
        }

        Text {
            id: title
            objectName: "title_text"
            x: Theme.spacing_xxlarge
            width: parent.width - Theme.spacing_xxlarge
            height: parent.height
            text: "The disk is almost full"
            textFormat: Text.PlainText
            font.pixelSize: Theme.font_small
            font.weight: 700
            color: Theme.text
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Text {
        objectName: "body_text"
        width: banner.content_width
        text: "Friends' messages wait at their senders until there is room again. Your own messages are still sent."
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        color: Theme.text_secondary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

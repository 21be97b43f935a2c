import QtQuick
import Talvex

// The accent button at the foot of the sidebar that opens the add-friend dialog.
MouseArea {
    id: add_friend_button
    objectName: "add_friend_button"
    height: Theme.control_height_xlarge
    hoverEnabled: true
    cursorShape: Qt.PointingHandCursor
    Accessible.role: Accessible.Button
    Accessible.name: "Add new friend"
    Accessible.onPressAction: App.open_add_friend()
    onClicked: App.open_add_friend()

    Rectangle {
        id: add_friend_body
        objectName: "add_friend_body"
        width: add_friend_button.width
        height: add_friend_button.height
        radius: Theme.radius
        color: add_friend_button.pressed ? Theme.accent_pressed : add_friend_button.containsMouse ? Theme.accent_hovered : Theme.accent
        Behavior on color { HoverColourAnimation {} }

        // The icon and the label are centred as one group inside an 8 px padding.
        readonly property real padding: Theme.spacing
        readonly property real spacing: Theme.spacing
        readonly property real icon_x: padding + ((width - 2 * padding) - (add_friend_icon.size + spacing + add_friend_label.implicitWidth)) / 2

        MainIcon {
            id: add_friend_icon
            objectName: "add_friend_icon"
            x: add_friend_body.icon_x
            y: Theme.spacing
            name: "person_plus"
            size: Theme.icon_small
            color: Theme.white
        }
        Text {
            id: add_friend_label
            objectName: "add_friend_label"
            x: add_friend_body.icon_x + add_friend_icon.size + add_friend_body.spacing
            y: Theme.spacing
            width: implicitWidth
            height: add_friend_button.height - 2 * Theme.spacing
            text: "Add friend"
            color: Theme.white
            font.pixelSize: Theme.font_body
            font.weight: 700
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: "Add friend"
        }
    }
}

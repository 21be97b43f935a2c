import QtQuick
import Talvex

// One entry of the friend menus: 184 x 36, a hover fill that follows the pointer at once, the
// icon and the label in the entry's colour. An entry its menu gives a button name is a push
// button for assistive technology, pressed as a click; of any other only the icon and the label
// are visible. The entry never takes keyboard focus.
PushArea {
    id: entry

    property string text
    property string button_name
    property string icon_name
    property color entry_colour: Theme.text
    property color hover_colour: Theme.hover_fill

    x: Theme.spacing
    width: Theme.menu_width - 2 * Theme.spacing
    height: Theme.control_height_large
    hoverEnabled: true
    cursorShape: Qt.PointingHandCursor
    Accessible.name: button_name
    Accessible.ignored: button_name === ""

    Rectangle {
        objectName: "hover_fill"
        anchors.fill: parent
        radius: Theme.radius_small
        color: entry.containsMouse ? entry.hover_colour : Theme.transparent
    }

    FriendMenuIcon {
        objectName: "icon"
        x: Theme.spacing_medium
        y: (entry.height - Theme.icon_small) / 2
        name: entry.icon_name
        color: entry.entry_colour
    }

    Text {
        objectName: "label"
        x: Theme.menu_label_x
        width: implicitWidth
        height: entry.height
        text: entry.text
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        color: entry.entry_colour
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

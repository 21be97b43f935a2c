import QtQuick
import Talvex

// One row of the profile menu: 32 high across the menu's column, a hover fill that follows the
// pointer at once, the icon at (12, 9) and the label at x 36. A row the menu gives a button name
// is a push button for assistive technology, pressed as a click; any other shows only its icon
// and label. The rows never take keyboard focus, since the menu handles the keys.
PushArea {
    id: entry

    property string text
    property string button_name
    property string icon_name
    property color icon_colour: Theme.text
    property color label_colour: Theme.text
    property color hover_colour: Theme.hover_fill

    height: Theme.control_height_small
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

    ProfileIcon {
        objectName: "icon"
        x: Theme.spacing_medium
        y: (entry.height - Theme.icon_small) / 2
        name: entry.icon_name
        color: entry.icon_colour
    }

    Text {
        objectName: "label"
        x: Theme.menu_label_x
        width: implicitWidth
        height: entry.height
        text: entry.text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        color: entry.label_colour
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

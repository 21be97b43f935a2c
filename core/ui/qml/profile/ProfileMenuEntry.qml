import QtQuick
import Talvex

// One row of the profile menu: 32 high across the menu's column, a hover fill that follows the
// pointer at once, the icon at (12, 9) and the label at x 36. The row itself is not exposed to
// assistive technology (the menu makes three rows buttons) and offers no actions: the rows are
// for the pointer, and never take keyboard focus, since the menu handles the keys.
MouseArea {
    id: entry

    property string text
    property string icon_name
    property color icon_colour: Theme.text
    property color label_colour: Theme.text
    property color hover_colour: Theme.hover_fill
    readonly property bool accessible_actionless: true

    height: Theme.control_height_small
    hoverEnabled: true
    cursorShape: Qt.PointingHandCursor
    acceptedButtons: Qt.LeftButton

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

import QtQuick
import Talvex

// One entry of the friend menus: 184 x 36, a hover fill that follows the pointer at once, the
// icon and the label in the entry's colour. Only the icon and the label are visible to
// assistive technology; the entry never takes keyboard focus.
MouseArea {
    id: entry

    property string text
    property string icon_name
    property color entry_colour: Theme.text
    property color hover_colour: Theme.hover_fill
    // A menu whose entries offer assistive technology no action turns this on.
    property bool accessible_actionless: false

    x: Theme.spacing
    width: Theme.menu_width - 2 * Theme.spacing
    height: Theme.control_height_large
    hoverEnabled: true
    cursorShape: Qt.PointingHandCursor
    acceptedButtons: Qt.LeftButton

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

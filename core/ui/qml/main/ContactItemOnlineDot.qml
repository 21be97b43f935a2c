import QtQuick
import Talvex

// The green dot over the lower right edge of a contact's avatar; its ring takes the row's
// selected fill so that the dot looks cut out of the row.
Rectangle {
    objectName: "online_dot"

    property bool row_selected: false

    x: 28
    y: 28
    width: 10
    height: 10
    radius: 5
    color: Theme.online
    border.width: 2
    border.color: row_selected ? Theme.accent_soft : Theme.surface
}

import QtQuick
import Talvex

// The frame of every banner in the notifications list: a rounded bordered card whose cells are
// stacked 12 px in from each edge with 8 px between them, each `content_width` wide. The card
// is as high as the stack, so it grows with wrapped texts.
Rectangle {
    id: card

    // The width of the panel's card; a list entry is 24 px narrower, its cells 48 px.
    property real panel_width: 360
    readonly property real content_width: panel_width - 48
    default property alias cells: stack.data

    width: panel_width - 24
    height: stack.implicitHeight + 24
    implicitWidth: width
    implicitHeight: height
    radius: Theme.radius
    border.width: 1

    Column {
        id: stack
        objectName: "stack"
        x: 12
        y: 12
        width: card.content_width
        spacing: 8
    }
}

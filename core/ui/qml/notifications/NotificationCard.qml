import QtQuick
import Talvex

// The frame of every banner in the notifications list: a rounded bordered card whose cells are
// stacked 12 px in from each edge with 8 px between them, each `content_width` wide. The card
// is as high as the stack, so it grows with wrapped texts.
Rectangle {
    id: card

    // The width of the panel's card; a list entry is 24 px narrower, its cells 48 px.
    property real panel_width: Theme.panel_width
    readonly property real content_width: panel_width - 4 * Theme.spacing_medium
    default property alias cells: stack.data

    width: panel_width - 2 * Theme.spacing_medium
    height: stack.implicitHeight + 2 * Theme.spacing_medium
    implicitWidth: width
    implicitHeight: height
    radius: Theme.radius
    border.width: 1

    Column {
        id: stack
        objectName: "stack"
        x: Theme.spacing_medium
        y: Theme.spacing_medium
        width: card.content_width
        spacing: Theme.spacing
    }
}

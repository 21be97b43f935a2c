import QtQuick

// A 46 px wide window button of the title strip: a hover fill under its glyph, a hand cursor,
// and a click.
MouseArea {
    id: button

    property real strip_height: Theme.title_strip_height
    property color hover_color
    readonly property bool hovered: containsMouse
    default property alias glyph: fill.data

    width: 46
    height: strip_height
    hoverEnabled: true
    cursorShape: Qt.PointingHandCursor
    acceptedButtons: Qt.LeftButton

    Rectangle {
        id: fill
        objectName: "hover_fill"
        width: 46
        height: button.strip_height
        color: button.containsMouse ? button.hover_color : Theme.transparent
    }
}

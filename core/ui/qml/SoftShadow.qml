import QtQuick

// A blurred drop shadow drawn as a few stacked, fading rounded rectangles, so that it renders
// the same with the software renderer.
Item {
    id: shadow

    property real radius: 11
    property real blur: 8
    property real offset_y: 2
    property color shadow_color: "#1f282114"
    readonly property int steps: 4

    Repeater {
        model: shadow.steps
        Rectangle {
            readonly property real spread: shadow.blur / 2 * (index + 1) / shadow.steps
            x: -spread
            y: shadow.offset_y - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(shadow.shadow_color.r, shadow.shadow_color.g, shadow.shadow_color.b,
                           shadow.shadow_color.a * 1.6 / shadow.steps)
        }
    }
}

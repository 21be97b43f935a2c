import QtQuick

// A blurred drop shadow drawn as stacked rounded rectangles that grow and fade, so that it
// renders the same with the software renderer.
Item {
    id: shadow

    property real radius: 11
    property real blur: 8
    property real offset_y: 2
    property color shadow_color: "#1f282114"
    // One ring per half pixel of spread, at most six: finer rings draw the same and cost a
    // rounded rectangle each, per bubble of a long conversation.
    readonly property int steps: Math.max(1, Math.min(6, Math.round(blur)))

    Repeater {
        model: shadow.steps
        Rectangle {
            // Outermost first: each ring adds a little darkness nearer the box.
            readonly property real spread: shadow.blur / 2 * (shadow.steps - index) / shadow.steps
            x: -spread
            y: shadow.offset_y - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(shadow.shadow_color.r, shadow.shadow_color.g, shadow.shadow_color.b,
                           shadow.shadow_color.a / shadow.steps)
        }
    }
}

import QtQuick

// A hover tooltip: a bubble 12 wider and 8 higher than its text, its bottom edge 4 above the
// top edge of the item that holds it, fully visible while `shown`, else fully transparent.
Item {
    id: tip

    property string text
    property bool shown: false

    readonly property real text_width: label.implicitWidth
    readonly property real text_height: label.implicitHeight

    x: 0
    y: -(text_height + 8) - 4
    width: text_width + 12
    height: text_height + 8
    opacity: shown ? 1 : 0

    Rectangle {
        objectName: "tip_bubble"
        anchors.fill: parent
        color: "#f3f1ea"
        border.width: 1
        border.color: "#dedace"
        radius: 7

        Text {
            id: label
            objectName: "tip_text"
            x: 6
            y: 4
            width: tip.text_width
            height: tip.text_height
            text: tip.text
            color: "#29261f"
            font.pixelSize: 11
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}

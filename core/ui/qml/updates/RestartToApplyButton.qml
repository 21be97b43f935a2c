import QtQuick
import QtQuick.Layouts
import Talvex

// Applies the staged update: the controller asks first when a call or a long draft would be
// lost. Pointer only: it takes no keyboard focus.
PushArea {
    id: button
    objectName: "restart_to_apply_button"

    readonly property real button_width: App.force_mobile ? 124 : 150

    width: button_width
    height: Theme.control_height_small
    implicitWidth: button_width
    implicitHeight: Theme.control_height_small
    Layout.minimumWidth: button_width
    Layout.maximumWidth: button_width
    Layout.minimumHeight: Theme.control_height_small
    Layout.maximumHeight: Theme.control_height_small
    Layout.alignment: Qt.AlignTop
    hoverEnabled: true
    cursorShape: Qt.PointingHandCursor
    onClicked: App.restart_to_update()
    Accessible.name: "Restart to apply staged update"

    Rectangle {
        objectName: "face"
        anchors.fill: parent
        radius: Theme.radius_small
        color: button.containsMouse ? Theme.accent_hovered : Theme.accent

        Text {
            objectName: "label"
            width: implicitWidth
            height: implicitHeight
            x: (button.width - width) / 2
            y: (Theme.control_height_small - height) / 2
            text: "Restart to apply"
            textFormat: Text.PlainText
            font.pixelSize: Theme.font_small
            font.weight: 700
            color: Theme.white
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}

import QtQuick
import QtQuick.Layouts

// The filled terracotta push button behind PrimaryButton and AccentButton: 34 px high, at least
// its label plus 20 px on each side; a click, or Return or Space while it holds keyboard focus,
// emits `clicked`. Assistive technology finds one push button named by the label, and presses it
// as a click does.
Item {
    id: button

    property string text
    signal clicked()

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()

    implicitWidth: label.implicitWidth + 2 * Theme.spacing_xlarge
    implicitHeight: Theme.control_height
    Layout.minimumWidth: label.implicitWidth + 2 * Theme.spacing_xlarge
    Layout.minimumHeight: Theme.control_height
    Layout.maximumHeight: Theme.control_height

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: Theme.radius
        color: touch.pressed ? Theme.accent_pressed : touch.containsMouse ? Theme.accent_hovered : Theme.accent
        Behavior on color {
            HoverColourAnimation {}
        }
    }

    Text {
        id: label
        objectName: "label"
        width: implicitWidth
        height: implicitHeight
        x: (button.width - width) / 2
        y: (Theme.control_height - height) / 2
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_body
        font.weight: 600
        color: Theme.white
        Accessible.ignored: true
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton
        onClicked: button.clicked()
    }

    Rectangle {
        objectName: "focus_ring"
        anchors.fill: parent
        color: Theme.transparent
        radius: Theme.radius
        border.color: Theme.accent_pressed
        border.width: focus_scope.activeFocus ? 2 : 0
    }

    // No width: a click never lands here, so only Tab gives the button keyboard focus.
    Item {
        id: focus_scope
        objectName: "focus_scope"
        width: 0
        height: Theme.control_height
        activeFocusOnTab: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                button.clicked()
                event.accepted = true
            } else {
                event.accepted = false
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts

// A button of a dialog's button row: "secondary" (white), "accent" (terracotta) or
// "destructive" (red). Colours switch at once with the pointer; pressed wins over hovered.
// Assistive technology finds it as a push button with its label, and presses it as a click does.
PushArea {
    id: button

    property string text
    property string variant: "secondary"
    // Secondary buttons show their pressed colour only where the dialog asks for it.
    property bool has_pressed_colour: false
    property int button_width: 96

    implicitWidth: button_width
    implicitHeight: Theme.control_height_large
    Layout.preferredWidth: button_width
    Layout.preferredHeight: Theme.control_height_large
    hoverEnabled: true

    Accessible.name: text

    readonly property color face_colour: {
        if (variant === "accent")
            return pressed ? Theme.accent_pressed : containsMouse ? Theme.accent_hovered : Theme.accent
        if (variant === "destructive")
            return pressed ? Theme.danger : containsMouse ? Theme.danger_hovered : Theme.danger
        if (pressed && has_pressed_colour)
            return Theme.pressed_fill
        return containsMouse ? Theme.hover_fill : Theme.white
    }

    Rectangle {
        objectName: "face"
        anchors.fill: parent
        radius: Theme.radius
        color: button.face_colour

        Text {
            objectName: "label"
            anchors.fill: parent
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: Theme.font_body
            font.weight: button.variant === "secondary" ? Font.Normal : 600
            color: button.variant === "secondary" ? Theme.text : Theme.white
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: button.text
        }
    }
}

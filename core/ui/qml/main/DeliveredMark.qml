import QtQuick

// The footer note of an incoming message that reached this device late, with the time it
// was received.
Text {
    objectName: "delivered_mark"

    property string received_label

    text: "\u00b7 delivered " + received_label
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: "#6e6a60"
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

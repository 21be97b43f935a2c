import QtQuick
import Talvex

// The footer note of an incoming message that reached this device late, with the time it
// was received.
Text {
    objectName: "delivered_mark"

    property string received_label

    text: "\u00b7 delivered " + received_label
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_caption
    color: Theme.text_secondary
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

import QtQuick
import Talvex

// The friend's username under the status line of the contact profile, bare, on one line.
Text {
    objectName: "username_line"
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_body
    color: Theme.text_secondary
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

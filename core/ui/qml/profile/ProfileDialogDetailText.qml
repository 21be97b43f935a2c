import QtQuick
import Talvex

// The registered username under the name in the profile dialog, shown bare, on one line.
Text {
    objectName: "username_line"
    text: App.own_username
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_body
    color: Theme.text_secondary
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

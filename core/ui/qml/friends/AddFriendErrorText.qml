import QtQuick
import Talvex

// The add-friend dialog's hint or error line under the id field: the controller's status text,
// wrapped to the column's width.
Text {
    objectName: "add_friend_status"
    text: App.add_friend_status
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_caption
    color: Theme.text_secondary
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

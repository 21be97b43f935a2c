import QtQuick
import Talvex

// The username dialog's only report line: progress and failures alike, as the controller wrote
// them into `username_status`, in the grey of the explanation and wrapped to the column.
Text {
    objectName: "username_status"
    text: App.username_status
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_caption
    color: Theme.text_secondary
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

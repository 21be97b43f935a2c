import QtQuick
import Talvex

// The caption over the conversations with unread messages.
Text {
    objectName: "header_text"

    property real panel_width: Theme.panel_width

    width: panel_width - 2 * Theme.spacing_medium
    text: "Messages"
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_caption
    font.weight: 700
    color: Theme.text_secondary
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

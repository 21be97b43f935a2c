import QtQuick

// The caption over the conversations with unread messages.
Text {
    objectName: "header_text"

    property real panel_width: 360

    width: panel_width - 24
    text: "Messages"
    textFormat: Text.PlainText
    font.pixelSize: 11
    font.weight: 700
    color: "#6e6a60"
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

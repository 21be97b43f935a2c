import QtQuick
import Talvex

// The grey hint over the empty composer field: whether a conversation is open and whether
// its peer is connected. It takes no pointer input, so presses reach the field beneath.
Text {
    objectName: "composer_placeholder"

    property real conversation_width: 0
    property real composer_text_height: 0

    x: Theme.spacing_medium
    y: 0
    width: conversation_width - 92
    height: Math.max(44, Math.min(132, composer_text_height + 2 * Theme.spacing))
    text: App.selected_contact < 0 ? "Select a friend to chat"
        : App.chat_open ? "Message"
        : "Message (offline \u2014 will deliver when reconnected)"
    font.pixelSize: Theme.font_body
    color: Theme.text_muted
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    elide: Text.ElideRight
    visible: width > 0
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

import QtQuick
import Talvex

// Why the reveal failed, on one line under the passphrase field.
Text {
    objectName: "error_text"
    text: App.reveal_error
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_caption
    color: Theme.danger
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

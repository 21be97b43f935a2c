import QtQuick

// The title line of a dialog: one line, never wrapped or shortened.
Text {
    textFormat: Text.PlainText
    font.pixelSize: 18
    font.weight: 700
    color: "#29261f"
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

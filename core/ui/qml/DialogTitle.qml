import QtQuick

// The title line of a dialog: one line, never wrapped or shortened.
Text {
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_heading
    font.weight: 700
    color: Theme.text
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

import QtQuick

// The explanation under a dialog's title, wrapped at word boundaries to the column's width.
// 12 px unless the dialog sets another size.
Text {
    textFormat: Text.PlainText
    font.pixelSize: Theme.font_small
    color: Theme.text_secondary
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

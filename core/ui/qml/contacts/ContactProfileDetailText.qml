import QtQuick

// The friend's username under the status line of the contact profile, bare, on one line.
Text {
    objectName: "username_line"
    textFormat: Text.PlainText
    font.pixelSize: 13
    color: "#6e6a60"
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

import QtQuick
import QtQuick.Layouts

// The muted explanatory text under a heading, in the window's default font.
Text {
    Layout.fillWidth: true
    color: "#6e6a60"
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

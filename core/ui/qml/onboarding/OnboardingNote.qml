import QtQuick
import QtQuick.Layouts
import Talvex

// The muted explanatory text under a heading, in the window's default font.
Text {
    Layout.fillWidth: true
    color: Theme.text_secondary
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

import QtQuick
import QtQuick.Layouts
import Talvex

// The heading of a first-run or account screen: one line in Georgia, cut off where the column
// ends rather than wrapped.
Text {
    Layout.fillWidth: true
    font.family: Theme.serif_family
    font.pixelSize: 26
    font.weight: 700
    color: Theme.text
    wrapMode: Text.NoWrap
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

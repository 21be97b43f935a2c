import QtQuick
import QtQuick.Layouts

// The heading of a first-run or account screen: one line in Georgia, cut off where the column
// ends rather than wrapped.
Text {
    Layout.fillWidth: true
    font.family: "Georgia"
    font.pixelSize: 26
    font.weight: 700
    color: "#29261f"
    wrapMode: Text.NoWrap
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

import QtQuick
import QtQuick.Layouts
import Talvex

// The one red error line of the set-passphrase, restore and unlock screens: App.onboarding_error
// on a single line. Its screen creates it only while that text is not empty and places it in
// its column, whose side padding is `margin`.
Text {
    property bool centred: false
    readonly property real margin: App.force_mobile ? Theme.spacing_xlarge : 2 * Theme.spacing_xlarge

    Layout.fillWidth: true
    text: App.onboarding_error
    textFormat: Text.PlainText
    color: Theme.danger
    horizontalAlignment: centred ? Text.AlignHCenter : Text.AlignLeft
    verticalAlignment: Text.AlignTop
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: App.onboarding_error
}

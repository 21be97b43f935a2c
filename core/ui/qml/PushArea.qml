import QtQuick

// A touch area that assistive technology finds as one push button, named by `Accessible.name`:
// its press action does what a left click does, and nothing while the area is disabled.
MouseArea {
    acceptedButtons: Qt.LeftButton
    Accessible.role: Accessible.Button
    Accessible.onPressAction: if (enabled) clicked(null)
}

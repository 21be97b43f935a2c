import QtQuick

// The layer under a dialog, menu or panel: it takes every mouse button and the wheel, so
// nothing behind it reacts while the overlay is open. Only a left click counts as a click on
// the backdrop (`left_clicked`); other buttons and the wheel end here and do nothing. It takes
// the hover too, so nothing behind highlights or shows its tooltip.
MouseArea {
    signal left_clicked()

    acceptedButtons: Qt.AllButtons
    hoverEnabled: true
    onClicked: (mouse) => { if (mouse.button === Qt.LeftButton) left_clicked() }
    onWheel: (wheel) => { wheel.accepted = true }
}

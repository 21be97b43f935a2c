import QtQuick

// The fade-in of an overlay as it appears.
NumberAnimation {
    from: 0
    to: 1
    duration: Theme.fade_duration
    easing.type: Easing.Bezier
    easing.bezierCurve: Theme.ease_out
}

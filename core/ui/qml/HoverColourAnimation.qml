import QtQuick

// The colour change of a hovered or pressed control.
ColorAnimation {
    duration: Theme.hover_duration
    easing.type: Easing.Bezier
    easing.bezierCurve: Theme.ease_out
}

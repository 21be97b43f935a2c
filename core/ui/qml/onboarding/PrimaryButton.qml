import QtQuick
import QtQuick.Layouts
import Talvex

// The call-to-action button of the first-run and account screens. In a layout it stretches
// (stretch 1); a screen that wants it at its minimum width turns Layout.fillWidth off.
FilledButton {
    Layout.fillWidth: true
}

import QtQuick
import QtQuick.Layouts

// The main action of banners and dialog steps: exactly its label plus 20 px on each side.
FilledButton {
    Layout.fillWidth: false
    Layout.preferredWidth: implicitWidth
    Layout.maximumWidth: implicitWidth
}

import QtQuick
import QtQuick.Layouts
import Talvex

// The conditional cell of a screen's column that holds its error line: the line exists only
// while onboarding_error is not empty, and no cell or spacing is left while it does not.
Loader {
    id: slot
    objectName: "error_line"
    Layout.fillWidth: true
    active: App.onboarding_error !== ""
    visible: active
    // The column sizes this cell; the line takes its width from it.
    onLoaded: item.width = Qt.binding(() => slot.width)
}

import QtQuick
import QtQuick.Layouts

// A conditional cell of a screen's column: its item exists only while `active`, and no cell or
// spacing is left in the column while it does not. The column sizes the cell; the item takes
// the cell's width, also when it is created after the column was laid out.
Loader {
    id: cell
    Layout.fillWidth: true
    visible: active
    onLoaded: item.width = Qt.binding(() => cell.width)
}

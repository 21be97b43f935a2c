import QtQuick
import QtQuick.Layouts

// The last row of a dialog: its buttons at the right end, 8 apart, the confirming one last.
Item {
    id: row
    default property alias buttons: layout.data

    implicitHeight: Theme.dialog_button_height
    implicitWidth: layout.implicitWidth

    RowLayout {
        id: layout
        anchors.fill: parent
        spacing: Theme.spacing

        Item {
            Layout.fillWidth: true
        }
    }
}

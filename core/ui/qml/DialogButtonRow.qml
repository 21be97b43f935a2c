import QtQuick
import QtQuick.Layouts

// The last row of a dialog: its buttons at the right end, 8 apart, the confirming one last.
// Buttons given as `leading` sit at the left end instead, before the filler.
Item {
    id: row
    default property alias buttons: layout.data
    property alias leading: leading_layout.data

    implicitHeight: Theme.control_height_large
    implicitWidth: layout.implicitWidth

    RowLayout {
        id: layout
        anchors.fill: parent
        spacing: Theme.spacing

        // Without leading buttons it takes no cell, so it adds no spacing either.
        RowLayout {
            id: leading_layout
            objectName: "leading_buttons"
            visible: children.length > 0
            Layout.fillWidth: false
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignTop
            spacing: Theme.spacing
        }

        Item {
            objectName: "row_filler"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}

import QtQuick
import Talvex

// An action row of the profile dialogs: 44 high, inset 8 from both sides of the dialog by the
// site's x and width, a hover fill that fades in and out, the icon at (16, 15) and the label at
// x 44. Neither the row nor its touch area is exposed as a button, and the row takes no focus.
// A row whose icon is not of the profile's set brings its own drawing in `icon`.
Rectangle {
    id: row

    property string label
    property string icon_name
    property color hover_colour: Theme.hover_fill
    property color label_colour: Theme.text
    property color icon_colour: Theme.text_secondary
    property Component icon: Component {
        ProfileIcon {
            objectName: "icon"
            name: row.icon_name // qmllint disable unqualified
            color: row.icon_colour // qmllint disable unqualified
        }
    }
    signal clicked()

    height: 44
    radius: Theme.radius_small
    border.width: 0
    color: touch.containsMouse ? hover_colour : Theme.transparent
    Behavior on color {
        HoverColourAnimation {}
    }

    Loader {
        objectName: "icon_site"
        x: Theme.spacing_large
        y: 15
        sourceComponent: row.icon
    }

    Text {
        objectName: "label"
        x: 44
        y: 0
        width: implicitWidth
        height: row.height
        text: row.label
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_body
        color: row.label_colour
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton
        onClicked: row.clicked()
    }
}

import QtQuick
import Talvex

// A warning that friends' messages wait, and why: a title beside the warning icon and a body.
// Nothing to press: the controller clears the state that shows it.
NotificationCard {
    id: banner

    required property string title
    required property string body

    color: Theme.warning_tint
    border.color: Theme.warning

    // The warning icon stays at the top of the row while a long title wraps beside it.
    Item {
        objectName: "title_row"
        width: banner.content_width
        height: Math.max(Theme.icon_medium, title_text.implicitHeight)

        NotificationIcon {
            objectName: "warning_icon"
            name: "warning"
            color: Theme.warning
        }

        Text {
            id: title_text
            objectName: "title_text"
            x: Theme.spacing_xxlarge
            width: parent.width - Theme.spacing_xxlarge
            height: parent.height
            text: banner.title
            textFormat: Text.PlainText
            font.pixelSize: Theme.font_small
            font.weight: 700
            color: Theme.text
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Text {
        objectName: "body_text"
        width: banner.content_width
        text: banner.body
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        color: Theme.text_secondary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

import QtQuick
import Talvex

// The update path reported a problem: a fixed title and body, the message itself below them,
// and "Got it", which clears the message.
NotificationCard {
    id: banner
    objectName: "update_blocked_banner"

    color: Theme.danger_tint
    border.color: Theme.danger

    // The warning icon stays at the top of the row while a long title wraps beside it.
    Item {
        objectName: "title_row"
        width: banner.content_width
        height: Math.max(Theme.icon_medium, title.implicitHeight)

        NotificationIcon {
            objectName: "warning_icon"
            name: "warning"
            color: Theme.danger
        }

        Text {
            id: title
            objectName: "title_text"
            x: Theme.spacing_xxlarge
            width: parent.width - Theme.spacing_xxlarge
            height: parent.height
            text: "Update blocked — verification failed"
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
        text: "Talvex is safe — the install was stopped automatically. Do not bypass."
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        color: Theme.text_secondary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "status_text"
        width: banner.content_width
        text: App.update_status
        textFormat: Text.PlainText
        font.family: Theme.mono_family
        font.pixelSize: 10
        color: Theme.text_muted
        // Paths and digests have no spaces: they break anywhere rather than run off the card.
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        objectName: "button_row"
        width: banner.content_width
        height: Math.max(Theme.control_height_small, got_it_button.implicitHeight)
        spacing: Theme.spacing

        BannerButton {
            id: got_it_button
            objectName: "got_it_button"
            text: "Got it"
            onClicked: App.dismiss_update_blocked()
        }
    }
}

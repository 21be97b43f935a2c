import QtQuick
import Talvex

// The reminder to save the recovery phrase. It has no dismiss: it goes when the controller
// clears `backup_reminder` after the words have been shown.
NotificationCard {
    id: banner
    objectName: "backup_reminder_banner"

    color: Theme.warning_tint
    border.color: Theme.warning

    // The key icon at the top left, the title beside it taking the rest of the row.
    Item {
        objectName: "title_row"
        width: banner.content_width
        height: Math.max(Theme.icon_medium, title.implicitHeight)

        NotificationIcon {
            objectName: "key_icon"
            name: "key"
            color: Theme.warning
        }

        Text {
            id: title
            objectName: "title_text"
            x: Theme.spacing_xxlarge
            width: parent.width - Theme.spacing_xxlarge
            height: parent.height
            text: "Save your recovery phrase"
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
        text: "Without it, your account can't be recovered on a new device."
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        color: Theme.text_secondary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        objectName: "button_row"
        width: banner.content_width
        height: Math.max(Theme.control_height_small, show_button.implicitHeight)
        spacing: Theme.spacing

        BannerButton {
            id: show_button
            objectName: "show_phrase_button"
            text: "Show phrase"
            onClicked: App.open_backup_phrase_from_banner()
        }
    }
}

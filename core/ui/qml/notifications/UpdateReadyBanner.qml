import QtQuick
import Talvex

// A verified update is staged and waits for a restart. Neither action hides the card itself:
// the controller's answer (snoozed, or the restart's own outcome) does.
NotificationCard {
    id: banner
    objectName: "update_ready_banner"

    color: Theme.accent_tint
    border.color: Theme.accent_soft

    Text {
        objectName: "title_text"
        width: banner.content_width
        text: "Update " + App.update_version + " ready"
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        font.weight: 700
        color: Theme.text
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "body_text"
        width: banner.content_width
        text: "Restart to apply the new version."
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
        height: Math.max(Theme.control_height, later_button.implicitHeight)
        spacing: Theme.spacing

        AccentButton {
            objectName: "restart_button"
            text: "Restart now"
            onClicked: App.restart_to_update()
        }

        BannerButton {
            id: later_button
            objectName: "later_button"
            text: "Later"
            onClicked: App.snooze_update()
        }
    }
}

import QtQuick
import Talvex

// The program, its version and the start of the release signing key it trusts for updates.
DialogFrame {
    objectName: "about_dialog"

    card_width: 380
    body_padding: Theme.spacing_xlarge
    body_spacing: Theme.spacing
    onDismiss: App.close_about()

    Text {
        objectName: "product_name"
        text: "Talvex"
        textFormat: Text.PlainText
        font.pixelSize: 22
        font.weight: 700
        color: Theme.text
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "version_line"
        text: "Version " + App.app_version
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_body
        color: Theme.text_secondary
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        objectName: "spacer"
        height: Theme.spacing
    }

    Text {
        objectName: "key_caption"
        text: "Release signing key (first 8 bytes)"
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_caption
        color: Theme.text_secondary
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "fingerprint"
        text: App.release_key_id + "…"
        textFormat: Text.PlainText
        font.family: Theme.mono_family
        font.pixelSize: Theme.font_caption
        color: Theme.text_secondary
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ColumnFiller { objectName: "column_filler" }

    DialogButtonRow {
        objectName: "button_row"
        height: Theme.control_height

        AccentButton {
            objectName: "close_button"
            text: "Close"
            onClicked: App.close_about()
        }
    }
}

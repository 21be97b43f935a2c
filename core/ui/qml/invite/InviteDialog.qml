import QtQuick
import Talvex

// The own invite: the link as a QR code and as text, the own id, and the two copy actions.
// Every value is read live from the root; the copy handlers report through the toast.
DialogFrame {
    objectName: "invite_dialog"

    card_width: 360
    body_padding: Theme.spacing_xlarge
    body_spacing: Theme.spacing_medium
    onDismiss: App.close_invite()

    DialogTitle {
        objectName: "title"
        text: "Your invite"
        horizontalAlignment: Text.AlignHCenter
    }

    DialogMessage {
        objectName: "explanation"
        text: "Send your friend the invite link below — opening it adds you. Or have them scan this QR, or copy your ID."
        horizontalAlignment: Text.AlignHCenter
    }

    // The frame stays 280 x 280 at the column's left edge whatever the card's width.
    Item {
        objectName: "qr_cell"
        height: 280

        Rectangle {
            objectName: "qr_frame"
            width: parent.height
            height: parent.height
            radius: Theme.radius
            color: Theme.white

            // Without smoothing every module keeps its sharp edges when scaled.
            Image {
                objectName: "qr_image"
                x: Theme.spacing_xlarge
                y: Theme.spacing_xlarge
                width: parent.width - 2 * Theme.spacing_xlarge
                height: parent.height - 2 * Theme.spacing_xlarge
                source: App.invite_qr_url
                fillMode: Image.PreserveAspectFit
                smooth: false
                mipmap: false
                Accessible.role: Accessible.Graphic
                Accessible.name: ""
            }
        }
    }

    Text {
        objectName: "link_label"
        text: "Invite link"
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        font.weight: 600
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        objectName: "link_box"
        height: link_text.implicitHeight + 2 * Theme.spacing
        radius: Theme.radius
        color: Theme.white

        // A link longer than a line breaks inside its one long word.
        Text {
            id: link_text
            objectName: "link_text"
            x: Theme.spacing_medium
            width: parent.width - 2 * Theme.spacing_medium
            height: implicitHeight
            y: (parent.height - height) / 2
            text: App.invite_link
            textFormat: Text.PlainText
            font.family: Theme.mono_family
            font.pixelSize: Theme.font_caption
            color: Theme.text_secondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    DialogButton {
        objectName: "copy_link_button"
        text: "Copy invite link"
        variant: "accent"
        height: Theme.control_height_xlarge
        cursorShape: Qt.PointingHandCursor
        onClicked: App.copy_invite_link()
    }

    Text {
        objectName: "id_text"
        text: App.own_endpoint_id
        textFormat: Text.PlainText
        font.family: Theme.mono_family
        font.pixelSize: Theme.font_caption
        color: Theme.text_secondary
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    DialogButtonRow {
        objectName: "button_row"

        DialogButton {
            objectName: "copy_id_button"
            text: "Copy ID"
            button_width: 110
            cursorShape: Qt.PointingHandCursor
            onClicked: App.copy_my_id()
        }

        DialogButton {
            objectName: "done_button"
            text: "Done"
            variant: "accent"
            cursorShape: Qt.PointingHandCursor
            Accessible.name: "Close"
            onClicked: App.close_invite()
        }
    }
}

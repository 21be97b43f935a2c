import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// Asked before a staged update is applied while a call runs or a long draft is unsent. Both
// ways out go through the controller, which clears `restart_confirm_open`.
DialogFrame {
    objectName: "restart_confirm_dialog"

    card_width: 420
    body_padding: Theme.spacing_xlarge
    body_spacing: Theme.spacing_medium
    onDismiss: App.dismiss_restart_confirm()

    DialogTitle {
        objectName: "title"
        text: "Restart now?"
        clip: true
    }

    Text {
        objectName: "explanation"
        text: App.restart_confirm_reason !== "" ? App.restart_confirm_reason
                                                : "Applying the update will close Talvex and relaunch."
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        color: Theme.text
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "draft_line"
        text: "Your draft will be saved."
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_caption
        color: Theme.text_secondary
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ColumnFiller { objectName: "column_filler" }

    DialogButtonRow {
        objectName: "button_row"
        implicitHeight: Math.max(Theme.control_height, not_now.implicitHeight)
        height: implicitHeight

        Button {
            id: not_now
            objectName: "not_now_button"
            text: "Not now"
            Layout.fillHeight: true
            Layout.minimumWidth: Math.max(Theme.control_height_small, implicitWidth)
            Layout.minimumHeight: Theme.control_height_small
            Accessible.role: Accessible.Button
            Accessible.name: text
            // The toolkit wires its own press action only while assistive technology is on.
            Accessible.onPressAction: clicked()
            onClicked: App.dismiss_restart_confirm()
        }

        AccentButton {
            objectName: "restart_button"
            text: "Restart now"
            Layout.alignment: Qt.AlignTop
            onClicked: App.confirm_restart()
        }
    }
}

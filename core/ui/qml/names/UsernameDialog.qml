import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// Claiming or changing the own @username. In the mandatory form (`username_required`, right
// after unlock while the account has none) nothing in the dialog dismisses it. The dialog
// validates nothing and never guards against a second submit: `register_username` reads
// `username_input` and answers through `username_status` and `username_busy`; the controller
// closes the dialog by clearing `username_open`.
DialogFrame {
    id: dialog
    objectName: "username_dialog"

    readonly property bool mandatory: App.username_required

    readonly property string primary_button_label:
        App.username_busy ? "Saving…" : mandatory ? "Continue" : "Save"

    readonly property string explanation_text: {
        if (mandatory)
            return "Pick a username to finish setting up your account. Contacts use it to add you instead of your long endpoint id. 3–20 chars, a–z 0–9 and _."
        if (App.own_username_label !== "")
            return "Current: " + App.own_username_label + ". A username lets contacts add you without your long endpoint id. 3–20 chars, a–z 0–9 and _."
        return "Claim a username so contacts can add you without your long endpoint id. 3–20 chars, a–z 0–9 and _."
    }

    dialog_width: 400
    // Escape and a click outside the card close only the optional form; in the mandatory one
    // Escape is left unhandled.
    escape_closes: !App.username_required
    onDismiss: if (!App.username_required) App.close_username_dialog()

    function confirm() { App.register_username() }

    DialogTitle {
        objectName: "title"
        text: dialog.mandatory ? "Choose your @username" : "Your @username"
    }

    DialogMessage {
        objectName: "explanation"
        font.pixelSize: Theme.font_caption
        text: dialog.explanation_text
    }

    TextField {
        objectName: "username_field"
        placeholderText: "username"
        enabled: !App.username_busy
        text: App.username_input
        onTextChanged: if (App.username_input !== text) App.username_input = text
        onAccepted: dialog.confirm()
        // Set here as well: the controls report their roles only once assistive technology is on.
        Accessible.role: Accessible.EditableText
        Accessible.name: placeholderText
        Accessible.description: placeholderText
    }

    // Exists only while there is something to report, so an empty status leaves no gap.
    Loader {
        objectName: "status_slot"
        active: App.username_status !== ""
        visible: active
        sourceComponent: UsernameErrorText {}
    }

    DialogButtonRow {
        objectName: "button_row"
        height: Theme.control_height

        Loader {
            objectName: "cancel_slot"
            active: !App.username_required
            visible: active
            Layout.fillHeight: true
            Layout.minimumWidth: item ? Math.max(Theme.control_height_small, (item as Item).implicitWidth) : 0
            Layout.preferredWidth: item ? Math.max(Theme.control_height_small, (item as Item).implicitWidth) : 0
            Layout.minimumHeight: Theme.control_height_small
            sourceComponent: UsernameCancelButton {}
        }

        AccentButton {
            objectName: "primary_button"
            Layout.alignment: Qt.AlignTop
            text: dialog.primary_button_label
            onClicked: dialog.confirm()
        }
    }
}

import QtQuick

// The profile dialog's way to the username dialog; the dialog gives it its label and its action.
ProfileDialogRow {
    objectName: "username_button"
    icon_name: "person"
}

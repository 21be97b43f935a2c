import QtQuick

// The bell with a slash after a muted contact's name.
MainIcon {
    objectName: "muted_icon"
    name: "bell_off"
    size: 14
    color: "#a7a296"
    Accessible.ignored: true
}

import QtQuick
import Talvex

// The bell with a slash after a muted contact's name.
MainIcon {
    objectName: "muted_icon"
    name: "bell_off"
    size: 14
    color: Theme.text_muted
    Accessible.ignored: true
}

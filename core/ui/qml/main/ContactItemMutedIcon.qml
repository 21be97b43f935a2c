import QtQuick
import Talvex

// The bell with a slash after a muted contact's name.
MainIcon {
    objectName: "muted_icon"
    name: "bell_off"
    size: Theme.icon_small
    color: Theme.text_muted
    Accessible.ignored: true
}

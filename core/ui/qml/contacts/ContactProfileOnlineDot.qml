import QtQuick
import Talvex

// The online dot of the contact profile's avatar, set into the avatar's lower right edge by a
// border in the card's colour.
Rectangle {
    objectName: "online_dot"
    x: 61
    y: 61
    width: 17
    height: 17
    radius: 9
    color: Theme.online
    border.width: 3
    border.color: Theme.surface
}

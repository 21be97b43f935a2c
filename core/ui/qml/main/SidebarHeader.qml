import QtQuick
import Talvex

// The sidebar's header row: the own avatar and name, both opening the profile menu, and the
// notifications bell with its count badge at the row's end.
Item {
    id: sidebar_header
    objectName: "sidebar_header"

    signal bell_activated()

    readonly property alias avatar_button: avatar_button
    readonly property real gap: Theme.spacing_medium

    height: bell_cell.height

    MouseArea {
        id: avatar_button
        objectName: "avatar_button"
        width: Theme.icon_button_small
        height: Theme.icon_button_small
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        Accessible.role: Accessible.Button
        Accessible.name: "Open profile menu"
        Accessible.onPressAction: App.open_profile_menu()
        onClicked: App.open_profile_menu()

        Rectangle {
            objectName: "avatar_circle"
            width: avatar_button.width
            height: avatar_button.height
            radius: Theme.radius_round
            color: avatar_button.containsMouse ? Theme.accent : Theme.accent_pressed
            Behavior on color { HoverColourAnimation {} }

            Text {
                objectName: "avatar_initial"
                x: (parent.width - width) / 2
                y: (parent.height - height) / 2
                width: implicitWidth
                height: implicitHeight
                text: App.own_initial
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.font_title
                font.weight: 700
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: App.own_initial
            }
        }
    }

    MouseArea {
        id: name_button
        objectName: "name_button"
        x: avatar_button.width + sidebar_header.gap
        width: sidebar_header.width - avatar_button.width - bell_cell.width - 2 * sidebar_header.gap
        height: avatar_button.height
        cursorShape: Qt.PointingHandCursor
        Accessible.role: Accessible.Button
        Accessible.name: "Open profile menu"
        Accessible.onPressAction: App.open_profile_menu()
        onClicked: App.open_profile_menu()

        Text {
            objectName: "own_name_text"
            width: name_button.width
            height: name_button.height
            text: App.own_nickname !== "" ? App.own_nickname : "Unnamed"
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.font_title
            font.weight: 700
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        id: bell_cell
        objectName: "bell_cell"
        x: sidebar_header.width - width
        width: Theme.icon_button
        height: Theme.icon_button

        Rectangle {
            objectName: "bell_button"
            width: bell_cell.width
            height: bell_cell.height
            radius: Theme.radius_small
            color: bell_touch.pressed ? Theme.pressed_fill : bell_touch.containsMouse ? Theme.hover_fill : Theme.transparent
            Behavior on color { HoverColourAnimation {} }

            MainIcon {
                objectName: "bell_icon"
                x: (bell_cell.width - size) / 2
                y: (bell_cell.height - size) / 2
                name: "bell"
                size: Theme.icon_large
                color: bell_touch.containsMouse ? Theme.text : Theme.text_secondary
                Behavior on color { HoverColourAnimation {} }
            }
            MouseArea {
                id: bell_touch
                objectName: "bell_touch"
                width: bell_cell.width
                height: bell_cell.height
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onPressed: bell_focus.forceActiveFocus()
                onClicked: sidebar_header.bell_activated()
            }
            Rectangle {
                objectName: "bell_focus_ring"
                width: bell_cell.width
                height: bell_cell.height
                radius: Theme.radius_small
                color: Theme.transparent
                border.color: Theme.accent
                border.width: bell_focus.activeFocus ? 2 : 0
            }
            FocusScope {
                id: bell_focus
                objectName: "bell_focus"
                width: 0
                height: bell_cell.height
                activeFocusOnTab: true
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                            || event.key === Qt.Key_Space) {
                        sidebar_header.bell_activated()
                        event.accepted = true
                    } else {
                        event.accepted = false
                    }
                }
            }
        }

        MainSite {
            id: badge_site
            objectName: "badge_site"
            condition: App.notification_count > 0
            sourceComponent: Component { MainScreenBadge {} }
        }
    }
}

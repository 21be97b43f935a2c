import QtQuick
import Talvex

// The conversation pane's top band: in the narrow layout the back button, then the peer's
// presence dot, the conversation's title and the "More" button for the chat actions menu.
Rectangle {
    id: chat_header
    objectName: "chat_header"

    required property string title
    // The composer's field, handed to the back button.
    property Item composer_field: null
    readonly property alias more_button: more_button
    readonly property real gap: Theme.spacing_medium

    height: Theme.header_height
    color: Theme.white

    readonly property real start_padding: App.force_mobile ? Theme.spacing : Theme.spacing_xlarge
    readonly property real dot_x: start_padding + (back_site.item ? (back_site.item as Item).width + chat_header.gap : 0)

    MainSite {
        id: back_site
        objectName: "back_site"
        x: chat_header.start_padding
        y: Theme.spacing
        condition: App.force_mobile
        sourceComponent: Component { BackToChatsButton { composer_field: chat_header.composer_field } } // qmllint disable unqualified
    }

    Rectangle {
        id: presence_dot
        objectName: "presence_dot"
        x: chat_header.dot_x
        y: Theme.spacing
        width: 8
        height: 8
        radius: Theme.radius_small
        color: App.chat_open ? Theme.online : Theme.text_muted
    }

    Text {
        objectName: "chat_title"
        x: chat_header.dot_x + presence_dot.width + chat_header.gap
        y: Theme.spacing
        width: more_button.x - chat_header.gap - x
        height: chat_header.height - 2 * Theme.spacing
        text: chat_header.title
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: Theme.font_title
        font.weight: 600
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: more_button
        objectName: "more_button"
        x: chat_header.width - chat_header.gap - width
        y: Theme.spacing
        width: Theme.icon_button_small
        height: Theme.icon_button_small
        enabled: App.selected_contact >= 0
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        Accessible.role: Accessible.Button
        Accessible.name: "Chat actions"
        Accessible.onPressAction: if (enabled) App.open_contact_menu()
        onClicked: App.open_contact_menu()

        Rectangle {
            objectName: "more_hover"
            width: Theme.icon_button_small
            height: Theme.icon_button_small
            radius: Theme.radius_small
            color: more_button.containsMouse ? Theme.hover_fill : Theme.transparent
        }
        MainIcon {
            objectName: "more_icon"
            x: (Theme.icon_button_small - size) / 2
            y: (Theme.icon_button_small - size) / 2
            name: "vertical_dots"
            size: Theme.icon_large
            color: App.selected_contact < 0 ? Theme.text_muted : Theme.text_secondary
        }
    }
}

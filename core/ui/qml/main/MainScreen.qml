import QtQuick
import QtQuick.Controls.Basic
import Talvex

// The screen of an unlocked account: the friends sidebar, a 1 px divider and the conversation
// pane, with every dialog, menu and panel of the application hosted above them by its flag.
// In the narrow layout (`force_mobile`) one pane at a time takes the whole width.
Rectangle {
    id: main_screen
    objectName: "main_screen"

    readonly property real main_screen_width: App.content_width
    readonly property real main_screen_height: App.content_height

    // Pane widths: the desktop layout adds up to W + 1, the conversation pane reaching one
    // pixel past the right edge.
    readonly property real sidebar_width: !App.force_mobile ? 260
        : App.selected_contact < 0 ? main_screen_width : 0
    readonly property real divider_width: App.force_mobile ? 0 : 1
    readonly property real conversation_width: !App.force_mobile ? main_screen_width - 260
        : App.selected_contact < 0 ? 0 : main_screen_width
    readonly property real sidebar_inner_width: sidebar_width - 32

    // The composer grows with its text from a 44 px box to at most 132 px, then scrolls.
    readonly property real composer_text_height: composer_input.contentHeight
    readonly property real composer_box_height: Math.min(Math.max(composer_text_height + 16, 44), 132)
    readonly property real composer_bar_height: composer_box_height + 16
    readonly property point send_button_position: {
        // Spelled out from the geometry so that it follows every move of the button.
        void App.content_height
        const origin = main_screen.mapToItem(null, 0, 0)
        return Qt.point(origin.x + conversation_pane.x + composer_box.x + send_button.x,
                        origin.y + composer_bar.y + composer_box.y + send_button.y)
    }

    // Tooltips: shown after a 500 ms hover, hidden as soon as the hover ends.
    property bool profile_tip_shown: false
    property bool more_tip_shown: false
    readonly property bool avatar_hovered: avatar_button.containsMouse
    readonly property bool more_hovered: more_button.containsMouse && App.selected_contact >= 0

    // The message list reports whether it shows its end, and goes to its end on every bump of
    // the tick: at once and once more 16 ms later, when the new rows are laid out.
    readonly property bool messages_near_bottom: {
        const content = message_list.contentHeight + message_list.topMargin
        const visible = message_list.height
        if (content <= visible)
            return true
        return message_list.contentY - message_list.originY >= message_list.contentHeight - visible - 100
    }
    property int scroll_tick: App.scroll_to_end_tick
    property bool scroll_to_end_pending: false

    // Bumped on every change of the contact rows, so bindings that read a row follow them.
    property int contacts_revision: 0

    readonly property string chat_title_text: {
        void contacts_revision
        const n = App.selected_contact
        if (n < 0 || !App.contacts || n >= App.contacts.count)
            return "Select a friend"
        const name = App.contacts.get(n).name
        return name === "" ? "Unnamed" : name
    }

    function toggle_notifications() { App.notifications_open = !App.notifications_open }
    function show_profile_tip() { profile_tip_shown = true }
    function show_more_tip() { more_tip_shown = true }
    // Moving to the content's end first keeps the rows already shown, so only the new ones are
    // created; positioning at the last row then corrects the estimated end. Positioning alone at
    // a row not yet shown would lay out every visible row anew.
    function scroll_messages_to_end() {
        const end = message_list.originY + message_list.contentHeight + message_list.bottomMargin - message_list.height
        if (end > message_list.contentY)
            message_list.contentY = end
        message_list.positionViewAtEnd()
    }
    function settle_scroll() {
        scroll_messages_to_end()
        scroll_to_end_pending = false
    }

    onAvatar_hoveredChanged: if (!avatar_button.containsMouse) profile_tip_shown = false
    onMore_hoveredChanged: if (!more_hovered) more_tip_shown = false
    onMessages_near_bottomChanged: App.messages_at_bottom = messages_near_bottom
    onScroll_tickChanged: {
        scroll_messages_to_end()
        scroll_to_end_pending = true
    }

    Connections {
        target: App.contacts
        function onDataChanged() { ++main_screen.contacts_revision }
        function onModelReset() { ++main_screen.contacts_revision }
        function onCountChanged() { ++main_screen.contacts_revision }
    }
    Connections {
        target: App
        function onContactsChanged() { ++main_screen.contacts_revision }
    }

    Timer {
        id: settle_timer
        objectName: "settle_timer"
        interval: 16
        repeat: true
        running: main_screen.scroll_to_end_pending
        onTriggered: main_screen.settle_scroll()
    }
    Timer {
        objectName: "profile_tip_timer"
        interval: 500
        repeat: true
        running: main_screen.avatar_hovered && !main_screen.profile_tip_shown
        onTriggered: main_screen.show_profile_tip()
    }
    Timer {
        objectName: "more_tip_timer"
        interval: 500
        repeat: true
        running: main_screen.more_hovered && !main_screen.more_tip_shown
        onTriggered: main_screen.show_more_tip()
    }

    // Scrolls a list that the pointer cannot drag by the wheel, within its ends.
    function wheel_scroll(list, event) {
        const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 60
        const top = list.originY - list.topMargin
        const bottom = Math.max(top, list.originY + list.contentHeight + list.bottomMargin - list.height)
        list.contentY = Math.max(top, Math.min(bottom, list.contentY - dy))
    }

    readonly property var colour_easing: [0, 0, 0.58, 1, 1, 1]

    color: "#f3f1ea"

    Item {
        id: main_row
        objectName: "main_row"
        width: main_screen.main_screen_width
        height: main_screen.main_screen_height

        // ---- Sidebar ----
        Rectangle {
            id: sidebar
            objectName: "sidebar"
            x: 0
            width: main_screen.sidebar_width
            height: main_row.height
            // A pane of no width draws nothing and takes no input.
            visible: width > 0
            color: "#fbfaf6"

            Item {
                id: sidebar_clip
                objectName: "sidebar_clip"
                width: main_screen.sidebar_width
                height: main_row.height
                clip: true

                readonly property real inner: main_screen.sidebar_inner_width
                readonly property real caption_y: 16 + 40 + 12 + 1 + 12
                readonly property real list_y: caption_y + friends_caption.height + 12
                readonly property real list_height: Math.max(50, height - list_y - 12 - 40 - 16)

                Item {
                    id: sidebar_header
                    objectName: "sidebar_header"
                    x: 16
                    y: 16
                    width: sidebar_clip.inner
                    height: 40

                    MouseArea {
                        id: avatar_button
                        objectName: "avatar_button"
                        x: 0
                        y: 0
                        width: 32
                        height: 32
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: "Open profile menu"
                        Accessible.onPressAction: App.open_profile_menu()
                        onClicked: App.open_profile_menu()

                        Rectangle {
                            objectName: "avatar_circle"
                            width: 32
                            height: 32
                            radius: 999
                            color: avatar_button.containsMouse ? "#c2613f" : "#97492f"
                            Behavior on color { ColorAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: main_screen.colour_easing } }

                            Text {
                                objectName: "avatar_initial"
                                x: (32 - width) / 2
                                y: (32 - height) / 2
                                width: implicitWidth
                                height: implicitHeight
                                text: App.own_initial
                                textFormat: Text.PlainText
                                color: "#ffffff"
                                font.pixelSize: 14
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
                        x: 44
                        y: 0
                        width: sidebar_clip.inner - 32 - 40 - 24
                        height: 32
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: "Open profile menu"
                        Accessible.onPressAction: App.open_profile_menu()
                        onClicked: App.open_profile_menu()

                        Text {
                            objectName: "own_name_text"
                            width: name_button.width
                            height: 32
                            text: App.own_nickname !== "" ? App.own_nickname : "Unnamed"
                            textFormat: Text.PlainText
                            color: "#29261f"
                            font.pixelSize: 14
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
                        x: sidebar_clip.inner - 40
                        y: 0
                        width: 40
                        height: 40

                        Rectangle {
                            objectName: "bell_button"
                            width: 40
                            height: 40
                            radius: 7
                            color: bell_touch.pressed ? "#e5e1d5" : bell_touch.containsMouse ? "#eeebe1" : "#00000000"
                            Behavior on color { ColorAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: main_screen.colour_easing } }

                            MainIcon {
                                objectName: "bell_icon"
                                x: 11
                                y: 11
                                name: "bell"
                                size: 18
                                color: bell_touch.containsMouse ? "#29261f" : "#6e6a60"
                                Behavior on color { ColorAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: main_screen.colour_easing } }
                            }
                            MouseArea {
                                id: bell_touch
                                objectName: "bell_touch"
                                width: 40
                                height: 40
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onPressed: bell_focus.forceActiveFocus()
                                onClicked: main_screen.toggle_notifications()
                            }
                            Rectangle {
                                objectName: "bell_focus_ring"
                                width: 40
                                height: 40
                                radius: 7
                                color: "#00000000"
                                border.color: "#c2613f"
                                border.width: bell_focus.activeFocus ? 2 : 0
                            }
                            FocusScope {
                                id: bell_focus
                                objectName: "bell_focus"
                                width: 0
                                height: 40
                                activeFocusOnTab: true
                                Keys.onPressed: (event) => {
                                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                            || event.key === Qt.Key_Space) {
                                        main_screen.toggle_notifications()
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

                Rectangle {
                    objectName: "header_divider"
                    x: 16
                    y: 16 + 40 + 12
                    width: sidebar_clip.inner
                    height: 1
                    color: "#dedace"
                }

                Text {
                    id: friends_caption
                    objectName: "friends_caption"
                    x: 16
                    y: sidebar_clip.caption_y
                    width: sidebar_clip.inner
                    height: implicitHeight
                    text: "Friends"
                    color: "#6e6a60"
                    font.pixelSize: 11
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Friends"
                }

                Rectangle {
                    objectName: "contact_list_frame"
                    x: 16
                    y: sidebar_clip.list_y
                    width: sidebar_clip.inner
                    height: sidebar_clip.list_height
                    color: "#00000000"

                    ListView {
                        id: contact_list
                        objectName: "contact_list"
                        width: parent.width
                        height: parent.height
                        clip: true
                        interactive: false
                        boundsBehavior: Flickable.StopAtBounds
                        model: App.contacts
                        Accessible.role: Accessible.List
                        Accessible.name: ""
                        delegate: ContactListItem { width: contact_list.width }
                        ScrollBar.vertical: ContentScrollBar {}

                        WheelHandler {
                            target: null
                            onWheel: (event) => main_screen.wheel_scroll(contact_list, event)
                        }
                    }
                }

                MouseArea {
                    id: add_friend_button
                    objectName: "add_friend_button"
                    x: 16
                    y: sidebar_clip.list_y + sidebar_clip.list_height + 12
                    width: sidebar_clip.inner
                    height: 40
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: "Add new friend"
                    Accessible.onPressAction: App.open_add_friend()
                    onClicked: App.open_add_friend()

                    Rectangle {
                        id: add_friend_body
                        objectName: "add_friend_body"
                        width: sidebar_clip.inner
                        height: 40
                        radius: 11
                        color: add_friend_button.pressed ? "#97492f" : add_friend_button.containsMouse ? "#ae5235" : "#c2613f"
                        Behavior on color { ColorAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: main_screen.colour_easing } }

                        readonly property real icon_x: 8 + ((width - 16) - (14 + 8 + add_friend_label.implicitWidth)) / 2

                        MainIcon {
                            objectName: "add_friend_icon"
                            x: add_friend_body.icon_x
                            y: 8
                            name: "person_plus"
                            size: 14
                            color: "#ffffff"
                        }
                        Text {
                            id: add_friend_label
                            objectName: "add_friend_label"
                            x: add_friend_body.icon_x + 22
                            y: 8
                            width: implicitWidth
                            height: 24
                            text: "Add friend"
                            color: "#ffffff"
                            font.pixelSize: 13
                            font.weight: 700
                            verticalAlignment: Text.AlignVCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Add friend"
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "sidebar_divider"
            x: main_screen.sidebar_width
            width: main_screen.divider_width
            height: main_row.height
            color: "#dedace"
        }

        // ---- Conversation pane ----
        Rectangle {
            id: conversation_pane
            objectName: "conversation_pane"
            x: main_screen.sidebar_width + main_screen.divider_width
            width: main_screen.conversation_width
            height: main_row.height
            visible: width > 0
            color: "#f3f1ea"

            Item {
                id: conversation_clip
                objectName: "conversation_clip"
                width: main_screen.conversation_width
                height: main_row.height
                clip: true

                readonly property real cw: main_screen.conversation_width
                // The message list and the empty view share what the fixed bands leave.
                readonly property real free_height: height - 57 - main_screen.composer_bar_height
                readonly property real empty_minimum: empty_site.item ? empty_site.item.stack_height : 0
                readonly property real list_height: {
                    if (!empty_site.item)
                        return Math.max(50, free_height)
                    const half = free_height / 2
                    if (half >= 50 && half >= empty_minimum)
                        return half
                    if (half < empty_minimum)
                        return Math.max(50, free_height - empty_minimum)
                    return 50
                }

                Rectangle {
                    id: chat_header
                    objectName: "chat_header"
                    y: 0
                    width: conversation_clip.cw
                    height: 56
                    color: "#ffffff"

                    readonly property real start_padding: App.force_mobile ? 8 : 20
                    readonly property real dot_x: start_padding + (back_site.item ? back_site.item.width + 12 : 0)

                    MainSite {
                        id: back_site
                        objectName: "back_site"
                        x: chat_header.start_padding
                        y: 8
                        condition: App.force_mobile
                        sourceComponent: Component { BackToChatsButton { composer_field: composer_input } }
                    }

                    Rectangle {
                        objectName: "presence_dot"
                        x: chat_header.dot_x
                        y: 8
                        width: 8
                        height: 8
                        radius: 7
                        color: App.chat_open ? "#5c9a6b" : "#a7a296"
                    }

                    Text {
                        objectName: "chat_title"
                        x: chat_header.dot_x + 8 + 12
                        y: 8
                        width: more_button.x - 12 - x
                        height: 40
                        text: main_screen.chat_title_text
                        textFormat: Text.PlainText
                        color: "#29261f"
                        font.pixelSize: 14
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
                        x: conversation_clip.cw - 12 - 32
                        y: 8
                        width: 32
                        height: 32
                        enabled: App.selected_contact >= 0
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: "Chat actions"
                        Accessible.onPressAction: if (enabled) App.open_contact_menu()
                        onClicked: App.open_contact_menu()

                        Rectangle {
                            objectName: "more_hover"
                            width: 32
                            height: 32
                            radius: 7
                            color: more_button.containsMouse ? "#eeebe1" : "#00000000"
                        }
                        MainIcon {
                            objectName: "more_icon"
                            x: 7
                            y: 7
                            name: "vertical_dots"
                            size: 18
                            color: App.selected_contact < 0 ? "#a7a296" : "#6e6a60"
                        }
                    }
                }

                Rectangle {
                    objectName: "chat_header_divider"
                    y: 56
                    width: conversation_clip.cw
                    height: 1
                    color: "#dedace"
                }

                ListView {
                    id: message_list
                    objectName: "message_list"
                    y: 57
                    width: conversation_clip.cw
                    height: conversation_clip.list_height
                    clip: true
                    interactive: false
                    boundsBehavior: Flickable.StopAtBounds
                    model: App.chat_messages
                    // Bubbles that scroll out are kept and filled with the next row's data: a
                    // stream of messages rebinds a few bubbles instead of creating new ones.
                    reuseItems: true
                    // No current row: the list would keep the first bubble alive and listed in
                    // the accessibility tree wherever the view is.
                    currentIndex: -1
                    // A conversation shorter than the list sits at its bottom: the spacer above
                    // it is kept up to date by hand, since rows laid out anew change the content
                    // height the spacer is measured from.
                    function update_spacer() {
                        const spacer = Math.max(0, height - contentHeight)
                        if (spacer !== topMargin)
                            topMargin = spacer
                    }
                    onContentHeightChanged: update_spacer()
                    onHeightChanged: update_spacer()
                    Component.onCompleted: update_spacer()
                    header: Item { width: 1; height: 8 }
                    footer: Item { width: 1; height: 8 }
                    Accessible.role: Accessible.List
                    Accessible.name: "Messages"
                    delegate: MessageBubble { conversation_width: main_screen.conversation_width }
                    ScrollBar.vertical: ContentScrollBar {}

                    WheelHandler {
                        target: null
                        onWheel: (event) => main_screen.wheel_scroll(message_list, event)
                    }
                }

                MainSite {
                    id: empty_site
                    objectName: "empty_site"
                    y: message_list.y + message_list.height
                    height: item ? conversation_clip.free_height - message_list.height : 0
                    condition: App.selected_contact < 0
                    sourceComponent: Component { EmptyConversationView { conversation_width: main_screen.conversation_width } }
                }

                Rectangle {
                    id: composer_bar
                    objectName: "composer_bar"
                    y: conversation_clip.height - main_screen.composer_bar_height
                    width: conversation_clip.cw
                    height: main_screen.composer_bar_height
                    color: "#f3f1ea"

                    Rectangle {
                        id: composer_box
                        objectName: "composer_box"
                        x: 16
                        y: 8
                        width: conversation_clip.cw - 32
                        height: main_screen.composer_box_height
                        radius: 16
                        color: "#fbfaf6"
                        border.width: 1
                        border.color: "#dedace"

                        Flickable {
                            id: composer_scroll
                            objectName: "composer_scroll"
                            x: 12
                            y: 8
                            width: conversation_clip.cw - 92
                            height: main_screen.composer_box_height - 16
                            clip: true
                            interactive: false
                            contentWidth: width
                            contentHeight: composer_input.height

                            function ensure_visible(r) {
                                if (r.y < contentY)
                                    contentY = r.y
                                else if (r.y + r.height > contentY + height)
                                    contentY = r.y + r.height - height
                            }

                            TextEdit {
                                id: composer_input
                                objectName: "composer_input"
                                width: composer_scroll.width
                                height: Math.max(composer_scroll.height, contentHeight)
                                text: App.draft_text
                                textFormat: TextEdit.PlainText
                                enabled: App.selected_contact >= 0
                                readOnly: false
                                wrapMode: TextEdit.Wrap
                                verticalAlignment: TextEdit.AlignVCenter
                                color: "#29261f"
                                font.pixelSize: 13
                                selectByMouse: true
                                selectionColor: "#c2613f"
                                selectedTextColor: "#ffffff"
                                cursorDelegate: Rectangle { width: 1; color: "#29261f"; visible: composer_input.cursorVisible }
                                Accessible.role: Accessible.EditableText
                                Accessible.name: ""

                                onTextChanged: if (text !== App.draft_text) App.draft_text = text
                                onCursorRectangleChanged: composer_scroll.ensure_visible(cursorRectangle)
                                Keys.onPressed: (event) => {
                                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                            && !(event.modifiers & Qt.ShiftModifier)) {
                                        App.send_message(false)
                                        event.accepted = true
                                    } else {
                                        event.accepted = false
                                    }
                                }
                            }
                        }

                        MainSite {
                            id: placeholder_site
                            objectName: "placeholder_site"
                            condition: App.draft_text === ""
                            sourceComponent: Component {
                                ComposerPlaceholder {
                                    conversation_width: main_screen.conversation_width
                                    composer_text_height: main_screen.composer_text_height
                                }
                            }
                        }

                        Rectangle {
                            id: send_button
                            objectName: "send_button"
                            x: conversation_clip.cw - 68
                            y: main_screen.composer_box_height - 38
                            width: 32
                            height: 32
                            radius: 999
                            color: !send_touch.enabled ? "#00000000"
                                : send_touch.pressed ? "#97492f"
                                : send_touch.containsMouse ? "#ae5235" : "#c2613f"
                            Behavior on color { ColorAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: main_screen.colour_easing } }

                            MainIcon {
                                objectName: "send_icon"
                                x: 8
                                y: 8
                                name: "paper_plane"
                                size: 16
                                color: send_touch.enabled ? "#ffffff" : "#a7a296"
                            }
                            MouseArea {
                                id: send_touch
                                objectName: "send_touch"
                                width: 32
                                height: 32
                                enabled: App.selected_contact >= 0 && App.draft_text !== ""
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                Accessible.role: Accessible.Button
                                Accessible.name: "Send message"
                                Accessible.onPressAction: if (enabled) App.send_message(false)

                                onClicked: (mouse) => {
                                    if (mouse.button === Qt.LeftButton)
                                        App.send_message(false)
                                }
                                onPressed: (mouse) => {
                                    if (mouse.button !== Qt.RightButton)
                                        return
                                    if (App.selected_contact < 0 || App.draft_text === "")
                                        return
                                    const at = main_screen.send_button_position
                                    App.send_menu_x = at.x + mouse.x
                                    App.send_menu_y = at.y + mouse.y
                                    App.send_menu_open = true
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- Tooltips, above both panes so that neither clips them ----
    readonly property point origin_in_window: {
        void App.custom_title_bar
        void App.content_width
        void App.content_height
        void main_screen.x
        void main_screen.y
        return main_screen.mapToItem(null, 0, 0)
    }
    MainTooltip {
        objectName: "profile_tip"
        anchor_x: sidebar.x + sidebar_header.x + avatar_button.x
        anchor_y: sidebar_header.y + avatar_button.y
        anchor_height: avatar_button.height
        origin_in_window: main_screen.origin_in_window
        text: "Profile menu"
        shown: main_screen.profile_tip_shown
    }
    MainTooltip {
        objectName: "more_tip"
        anchor_x: conversation_pane.x + more_button.x
        anchor_y: chat_header.y + more_button.y
        anchor_height: more_button.height
        origin_in_window: main_screen.origin_in_window
        text: "More"
        shown: main_screen.more_tip_shown
    }

    // ---- Dialogs, menus and panels, later ones drawn above earlier ones ----
    MainOverlayHost { objectName: "overlay_AddFriendDialog"; condition: App.add_friend_open; sourceComponent: Component { AddFriendDialog {} } }
    MainOverlayHost { objectName: "overlay_RenameFriendDialog"; condition: App.rename_open; sourceComponent: Component { RenameFriendDialog {} } }
    MainOverlayHost { objectName: "overlay_NicknameDialog"; condition: App.nickname_open; sourceComponent: Component { NicknameDialog {} } }
    MainOverlayHost { objectName: "overlay_UsernameDialog"; condition: App.username_open; sourceComponent: Component { UsernameDialog {} } }
    MainOverlayHost { objectName: "overlay_UsernameConflictDialog"; condition: App.username_conflict_open; sourceComponent: Component { UsernameConflictDialog {} } }
    MainOverlayHost { objectName: "overlay_NotificationsPanel"; condition: App.notifications_open; sourceComponent: Component { NotificationsPanel {} } }
    MainOverlayHost { objectName: "overlay_ProfileMenu"; condition: App.profile_menu_open; sourceComponent: Component { ProfileMenu {} } }
    MainOverlayHost { objectName: "overlay_ContactContextMenu"; condition: App.contact_menu_open; sourceComponent: Component { ContactContextMenu {} } }
    MainOverlayHost { objectName: "overlay_ChatHeaderMenu"; condition: App.chat_menu_open; sourceComponent: Component { ChatHeaderMenu {} } }
    MainOverlayHost { objectName: "overlay_MessageContextMenu"; condition: App.message_menu_open; sourceComponent: Component { MessageContextMenu {} } }
    MainOverlayHost { objectName: "overlay_SendOptionsMenu"; condition: App.send_menu_open; sourceComponent: Component { SendOptionsMenu {} } }
    MainOverlayHost { objectName: "overlay_DeleteMessageDialog"; condition: App.delete_message_open; sourceComponent: Component { DeleteMessageDialog {} } }
    MainOverlayHost { objectName: "overlay_BackupPhraseDialog"; condition: App.backup_dialog_step > 0; sourceComponent: Component { BackupPhraseDialog {} } }
    MainOverlayHost { objectName: "overlay_AboutDialog"; condition: App.about_open; sourceComponent: Component { AboutDialog {} } }
    MainOverlayHost { objectName: "overlay_ProfileDialog"; condition: App.profile_dialog_open; sourceComponent: Component { ProfileDialog {} } }
    MainOverlayHost { objectName: "overlay_ContactProfileDialog"; condition: App.contact_profile_open; sourceComponent: Component { ContactProfileDialog {} } }
    MainOverlayHost { objectName: "overlay_UpdatesDialog"; condition: App.updates_open; sourceComponent: Component { UpdatesDialog {} } }
    MainOverlayHost { objectName: "overlay_RemoveFriendDialog"; condition: App.remove_friend_open; sourceComponent: Component { RemoveFriendDialog {} } }
    MainOverlayHost { objectName: "overlay_SignOutDialog"; condition: App.sign_out_open; sourceComponent: Component { SignOutDialog {} } }
    MainOverlayHost { objectName: "overlay_InviteDialog"; condition: App.invite_open; sourceComponent: Component { InviteDialog {} } }
    MainOverlayHost { objectName: "overlay_OnboardingTour"; condition: App.tour_visible; sourceComponent: Component { OnboardingTour {} } }
    MainOverlayHost { objectName: "overlay_RestartConfirmDialog"; condition: App.restart_confirm_open; sourceComponent: Component { RestartConfirmDialog {} } }
}

import QtQuick
import Talvex
import Talvex.backup
import Talvex.contacts
import Talvex.friends
import Talvex.invite
import Talvex.messages
import Talvex.names
import Talvex.notifications
import Talvex.profile
import Talvex.tour
import Talvex.updates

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
    readonly property real desktop_sidebar_width: 260
    readonly property real sidebar_width: !App.force_mobile ? desktop_sidebar_width
        : App.selected_contact < 0 ? main_screen_width : 0
    readonly property real divider_width: App.force_mobile ? 0 : 1
    readonly property real conversation_width: !App.force_mobile ? main_screen_width - desktop_sidebar_width
        : App.selected_contact < 0 ? 0 : main_screen_width
    readonly property real sidebar_inner_width: sidebar_width - 2 * sidebar.padding

    readonly property real composer_text_height: composer.text_height
    readonly property real composer_box_height: composer.box_height
    readonly property real composer_bar_height: composer.height
    readonly property point send_button_position: {
        // Spelled out from the geometry so that it follows every move of the button.
        void App.content_height
        const origin = main_screen.mapToItem(null, 0, 0)
        return Qt.point(origin.x + conversation_pane.x + composer.send_button_offset.x,
                        origin.y + composer.y + composer.send_button_offset.y)
    }

    // Tooltips: shown after a 500 ms hover, hidden as soon as the hover ends.
    property bool profile_tip_shown: false
    property bool more_tip_shown: false
    readonly property bool avatar_hovered: sidebar.avatar_button.containsMouse
    readonly property bool more_hovered: chat_header.more_button.containsMouse && App.selected_contact >= 0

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
        // Rows that changed height since the last layout (a long body's pieces laid out as they
        // come into view) count first: the end of a stale layout lies above the real one.
        message_list.forceLayout()
        const end = message_list.originY + message_list.contentHeight + message_list.bottomMargin - message_list.height
        if (end > message_list.contentY)
            message_list.contentY = end
        message_list.positionViewAtEnd()
    }
    function settle_scroll() {
        scroll_messages_to_end()
        scroll_to_end_pending = false
    }

    onAvatar_hoveredChanged: if (!avatar_hovered) profile_tip_shown = false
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

    color: Theme.window

    Item {
        id: main_row
        objectName: "main_row"
        width: main_screen.main_screen_width
        height: main_screen.main_screen_height

        Sidebar {
            id: sidebar
            width: main_screen.sidebar_width
            height: main_row.height
            onBell_activated: main_screen.toggle_notifications()
        }

        Rectangle {
            objectName: "sidebar_divider"
            x: main_screen.sidebar_width
            width: main_screen.divider_width
            height: main_row.height
            color: Theme.border
        }

        Rectangle {
            id: conversation_pane
            objectName: "conversation_pane"
            x: main_screen.sidebar_width + main_screen.divider_width
            width: main_screen.conversation_width
            height: main_row.height
            visible: width > 0
            color: Theme.window

            Item {
                id: conversation_clip
                objectName: "conversation_clip"
                width: main_screen.conversation_width
                height: main_row.height
                clip: true

                // The message list and the empty view share what the fixed bands leave.
                readonly property real free_height: height - message_list.y - composer.height
                readonly property real empty_minimum: empty_site.item ? (empty_site.item as EmptyConversationView).stack_height : 0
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

                ConversationHeader {
                    id: chat_header
                    width: conversation_clip.width
                    title: main_screen.chat_title_text
                    composer_field: composer.field
                }

                Rectangle {
                    id: chat_header_divider
                    objectName: "chat_header_divider"
                    y: chat_header.height
                    width: conversation_clip.width
                    height: 1
                    color: Theme.border
                }

                MessageList {
                    id: message_list
                    y: chat_header_divider.y + chat_header_divider.height
                    width: conversation_clip.width
                    height: conversation_clip.list_height
                }

                MainSite {
                    id: empty_site
                    objectName: "empty_site"
                    y: message_list.y + message_list.height
                    height: item ? conversation_clip.free_height - message_list.height : 0
                    condition: App.selected_contact < 0
                    sourceComponent: Component { EmptyConversationView { conversation_width: main_screen.conversation_width } } // qmllint disable unqualified
                }

                Composer {
                    id: composer
                    y: conversation_clip.height - height
                    width: conversation_clip.width
                    send_button_position: main_screen.send_button_position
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
        anchor_x: sidebar.x + sidebar.header.x + sidebar.avatar_button.x
        anchor_y: sidebar.header.y + sidebar.avatar_button.y
        anchor_height: sidebar.avatar_button.height
        origin_in_window: main_screen.origin_in_window
        text: "Profile menu"
        shown: main_screen.profile_tip_shown
    }
    MainTooltip {
        objectName: "more_tip"
        anchor_x: conversation_pane.x + chat_header.more_button.x
        anchor_y: chat_header.y + chat_header.more_button.y
        anchor_height: chat_header.more_button.height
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
    MainOverlayHost { objectName: "overlay_BackupPhraseDialog"; condition: App.backup_dialog_step > BackupDialogStep.Closed; sourceComponent: Component { BackupPhraseDialog {} } }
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

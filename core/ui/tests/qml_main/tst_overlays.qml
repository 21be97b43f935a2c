import QtQuick
import QtTest
import Talvex
import Talvex.main

// The hosts of the dialogs, menus and panels: their order, flags and components, and the
// host's life cycle.
MainFixture {
    name: "Overlays"

    readonly property var table: [
        ["AddFriendDialog", "add_friend_open"],
        ["RenameFriendDialog", "rename_open"],
        ["NicknameDialog", "nickname_open"],
        ["UsernameDialog", "username_open"],
        ["UsernameConflictDialog", "username_conflict_open"],
        ["NotificationsPanel", "notifications_open"],
        ["ProfileMenu", "profile_menu_open"],
        ["ContactContextMenu", "contact_menu_open"],
        ["ChatHeaderMenu", "chat_menu_open"],
        ["MessageContextMenu", "message_menu_open"],
        ["SendOptionsMenu", "send_menu_open"],
        ["DeleteMessageDialog", "delete_message_open"],
        ["BackupPhraseDialog", "backup_dialog_step"],
        ["AboutDialog", "about_open"],
        ["ProfileDialog", "profile_dialog_open"],
        ["ContactProfileDialog", "contact_profile_open"],
        ["UpdatesDialog", "updates_open"],
        ["RemoveFriendDialog", "remove_friend_open"],
        ["SignOutDialog", "sign_out_open"],
        ["InviteDialog", "invite_open"],
        ["OnboardingTour", "tour_visible"],
        ["RestartConfirmDialog", "restart_confirm_open"],
    ]

    // Each host's component is the type the table names: the item it loads has the root
    // object name of that type's file.
    readonly property var root_names: ({
        AddFriendDialog: "add_friend_dialog", RenameFriendDialog: "rename_friend_dialog",
        NicknameDialog: "nickname_dialog", UsernameDialog: "username_dialog",
        UsernameConflictDialog: "username_conflict_dialog", NotificationsPanel: "notifications_panel",
        ProfileMenu: "profile_menu", ContactContextMenu: "chat_actions_menu",
        ChatHeaderMenu: "contact_row_menu", MessageContextMenu: "message_context_menu",
        SendOptionsMenu: "send_options_menu", DeleteMessageDialog: "delete_message_dialog",
        ProfileDialog: "profile_dialog", ContactProfileDialog: "contact_profile_dialog",
        RemoveFriendDialog: "remove_friend_dialog", SignOutDialog: "sign_out_dialog",
        BackupPhraseDialog: "backup_phrase_dialog", AboutDialog: "about_dialog", UpdatesDialog: "updates_dialog",
        InviteDialog: "invite_dialog", OnboardingTour: "onboarding_tour", RestartConfirmDialog: "restart_confirm_dialog"
    })

    function hosts() {
        return children_of(screen).filter(c => String(c.objectName).startsWith("overlay_"))
    }

    function children_of(item) {
        const out = []
        for (let i = 0; i < item.children.length; ++i)
            out.push(item.children[i])
        return out
    }

    function test_hosts_follow_the_main_content_in_table_order() {
        make()
        const found = hosts()
        compare(found.map(h => h.objectName), table.map(t => "overlay_" + t[0]))
        const kids = children_of(screen)
        compare(kids.indexOf(find("main_row")) < kids.indexOf(found[0]), true)
        for (let i = 1; i < found.length; ++i)
            verify(kids.indexOf(found[i - 1]) < kids.indexOf(found[i]))
    }

    function test_each_host_reads_its_flag() {
        make()
        const found = hosts()
        for (let i = 0; i < table.length; ++i) {
            const flag = table[i][1]
            const host = found[i]
            compare(host.condition, false, flag)
            App[flag] = true
            compare(host.condition, true, flag)
            App[flag] = false
            compare(host.condition, false, flag)
        }
    }

    function test_every_flag_at_once_loads_each_named_component() {
        make({ setup: () => {
            for (const t of table)
                App[t[1]] = true
        } })
        const found = hosts()
        for (let i = 0; i < table.length; ++i) {
            const host = found[i]
            compare(host.status, Loader.Ready, table[i][0])
            compare(host.item.objectName, root_names[table[i][0]], table[i][0])
        }
        compare(find("chat_title").text, "Select a friend")
    }

    Component {
        id: host_component
        MainOverlayHost { condition: App.about_open; sourceComponent: Component { DialogFrame {} } }
    }

    function test_host_lifecycle() {
        make()
        const host = createTemporaryObject(host_component, screen)
        settle()
        compare(host.item, null)
        App.about_open = true
        settle()
        const first = host.item
        verify(first !== null)
        // The start-up step gave the new overlay the keyboard focus.
        verify(findChild(first, "key_scope").activeFocus)
        // A flip and flip back within one turn keeps the instance.
        App.about_open = false
        App.about_open = true
        settle()
        compare(host.item, first)
        App.about_open = false
        settle()
        compare(host.item, null)
        App.about_open = true
        settle()
        verify(host.item !== null && host.item !== first)
    }

    function test_later_overlay_takes_the_focus() {
        make()
        const first = createTemporaryObject(host_component, screen, { condition: Qt.binding(() => App.about_open) })
        const second = createTemporaryObject(host_component, screen, { condition: Qt.binding(() => App.updates_open) })
        App.about_open = true
        settle()
        App.updates_open = true
        settle()
        verify(findChild(second.item, "key_scope").activeFocus)
        verify(!findChild(first.item, "key_scope").activeFocus)
    }
}

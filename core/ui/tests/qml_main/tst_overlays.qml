import QtQuick
import QtTest
import Talvex

// The hosts of the dialogs, menus and panels: their order and flags, and the host's life
// cycle with a component that exists and with one that does not exist yet.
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
        compare(found.map(h => h.component_name), table.map(t => t[0]))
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
            App[flag] = flag === "backup_dialog_step" ? 1 : true
            compare(host.condition, true, flag)
            App[flag] = flag === "backup_dialog_step" ? 0 : false
            compare(host.condition, false, flag)
        }
        App.backup_dialog_step = 2
        verify(found[12].condition)
        App.backup_dialog_step = -1
        verify(!found[12].condition)
    }

    function test_every_flag_at_once_loads_cleanly() {
        make({ setup: () => {
            for (const t of table)
                App[t[1]] = t[1] === "backup_dialog_step" ? 1 : true
        } })
        // Components whose files are not in the module yet leave their hosts empty, and
        // whatever exists loads; either way the main screen keeps working.
        for (const host of hosts()) {
            verify(host.looked_up, host.component_name)
            compare(host.status === Loader.Error, false, host.component_name)
        }
        compare(find("chat_title").text, "Select a friend")
    }

    Component {
        id: host_component
        MainOverlayHost { component_name: "DialogFrame"; condition: App.about_open }
    }

    Component {
        id: missing_component
        MainOverlayHost { component_name: "NoSuchDialogAnywhere"; condition: App.about_open }
    }

    function test_host_lifecycle() {
        make()
        const host = createTemporaryObject(host_component, screen)
        settle()
        compare(host.item, null)
        compare(host.looked_up, false)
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

    function test_host_of_a_missing_component_stays_empty() {
        make()
        failOnWarning(/.*/)
        const host = createTemporaryObject(missing_component, screen)
        App.about_open = true
        settle()
        verify(host.looked_up)
        compare(host.found, null)
        compare(host.item, null)
        compare(host.active, false)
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

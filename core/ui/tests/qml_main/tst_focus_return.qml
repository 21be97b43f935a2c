import QtQuick
import QtTest
import Talvex

// Keyboard focus across overlays: an overlay that closes gives the focus back to the overlay
// beneath, as it was, or to where it was before any overlay opened; the notifications panel
// closes on Escape however it was opened; and nothing behind an open overlay takes the hover.
MainFixture {
    id: fixture
    name: "FocusReturn"

    function focus_inside(item) {
        for (let p = fixture.Window.activeFocusItem; p; p = p.parent) {
            if (p === item)
                return true
        }
        return false
    }

    function open_screen() {
        make({ contacts: [contact("Ann"), contact("Bob")], selected: 0,
               messages: [message("hi", { id: "5", msg_id: "9" })],
               setup: () => { App.update_ready = true } })
    }

    function overlay(name) { return find("overlay_" + name).item }

    // Each case: the overlay beneath, how it is opened and closed, and what its Escape does.
    function test_focus_goes_back_to_the_overlay_beneath_data() {
        return [
            { tag: "restart confirmation over updates", under: "UpdatesDialog", under_flag: "updates_open",
              over: "RestartConfirmDialog", over_flag: "restart_confirm_open", escape_call: "close_updates" },
            { tag: "backup phrase over the notifications panel", under: "NotificationsPanel",
              under_flag: "notifications_open", over: "BackupPhraseDialog", over_flag: "backup_dialog_step" },
            { tag: "profile dialog over the profile menu", under: "ProfileMenu", under_flag: "profile_menu_open",
              over: "ProfileDialog", over_flag: "profile_dialog_open", escape_call: "close_profile_menu" },
        ]
    }

    function test_focus_goes_back_to_the_overlay_beneath(data) {
        open_screen()
        App[data.under_flag] = true
        settle()
        const under = overlay(data.under)
        verify(under !== null)
        verify(focus_inside(under))
        const focused = fixture.Window.activeFocusItem

        App[data.over_flag] = data.over_flag === "backup_dialog_step" ? BackupDialogStep.PassphrasePrompt : true
        settle()
        verify(focus_inside(overlay(data.over)))
        App[data.over_flag] = data.over_flag === "backup_dialog_step" ? BackupDialogStep.Closed : false
        settle()
        compare(overlay(data.over), null)
        compare(fixture.Window.activeFocusItem, focused)

        // Tab goes round the overlay beneath and reaches nothing behind it.
        if (under.objectName === "dialog_frame") {
            for (let i = 0; i < 8; ++i) {
                keyClick(Qt.Key_Tab)
                verify(focus_inside(under), "after " + (i + 1) + " presses of Tab")
            }
        }
        App.clear_calls()
        keyClick(Qt.Key_Escape)
        settle()
        if (data.escape_call)
            compare(App.call_count(data.escape_call), 1)
        else
            compare(App[data.under_flag], false)
    }

    function test_the_last_overlay_gives_focus_back_to_the_screen() {
        open_screen()
        const bell = find("bell_focus")
        bell.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        settle()
        verify(focus_inside(overlay("NotificationsPanel")))
        App.backup_dialog_step = BackupDialogStep.PassphrasePrompt
        settle()
        // The panel closes first, under the dialog; the dialog then gives the focus to where
        // it was before either opened.
        App.notifications_open = false
        settle()
        verify(focus_inside(overlay("BackupPhraseDialog")))
        App.backup_dialog_step = BackupDialogStep.Closed
        settle()
        compare(fixture.Window.activeFocusItem, bell)
    }

    // Rename from the chat actions menu with the name left as it is: Return closes the dialog
    // as Save does, and what is typed next goes where the focus was before the menu opened.
    function test_return_in_an_unchanged_rename_closes_it_and_the_focus_comes_back() {
        open_screen()
        const composer = find("composer_input")
        composer.forceActiveFocus(Qt.MouseFocusReason)
        App.contact_menu_open = true
        settle()
        verify(focus_inside(overlay("ContactContextMenu")))
        mouseClick(find("rename_entry"))
        compare(call_names(), ["close_contact_menu", "open_rename_friend"])
        // The controller's answers: the menu closes, the dialog opens with the name.
        App.contact_menu_open = false
        App.rename_input = "Ann"
        App.rename_open = true
        settle()
        verify(focus_inside(overlay("RenameFriendDialog")))
        App.clear_calls()
        keyClick(Qt.Key_Return)
        compare(call_names(), ["save_friend_name"])
        // The controller stores the name as it is and closes the dialog.
        App.rename_open = false
        settle()
        compare(overlay("RenameFriendDialog"), null)
        compare(fixture.Window.activeFocusItem, composer)
        keyClick(Qt.Key_A)
        compare(App.draft_text, "a")
    }

    function test_escape_closes_the_panel_however_it_opened_data() {
        return [ { tag: "Space on the bell", key: Qt.Key_Space }, { tag: "Return on the bell", key: Qt.Key_Return },
                 { tag: "a click on the bell" } ]
    }

    function test_escape_closes_the_panel_however_it_opened(data) {
        open_screen()
        if (data.key) {
            find("bell_focus").forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
        } else {
            mouseClick(find("bell_touch"))
        }
        settle()
        compare(App.notifications_open, true)
        keyClick(Qt.Key_Escape)
        settle()
        compare(App.notifications_open, false)
        compare(overlay("NotificationsPanel"), null)
        // And opens again from the bell, which has the focus back.
        compare(fixture.Window.activeFocusItem, find("bell_focus"))
    }

    function test_nothing_behind_an_overlay_takes_the_hover_data() {
        return [ { tag: "dialog", flag: "sign_out_open" }, { tag: "panel", flag: "notifications_open" },
                 { tag: "menu", flag: "chat_menu_open" } ]
    }

    function test_nothing_behind_an_overlay_takes_the_hover(data) {
        open_screen()
        const row = find("contact_list").itemAtIndex(1)
        const avatar = find("avatar_button")
        // Checked first without the overlay, so the test sees hover at all.
        mouseMove(row, 30, 10)
        verify(row.hovered)
        mouseMove(fixture, 999, 699)
        App[data.flag] = true
        settle()
        mouseMove(row, 30, 10)
        mouseMove(row, 40, 12)
        verify(!row.hovered)
        mouseMove(avatar, avatar.width / 2, avatar.height / 2)
        mouseMove(avatar, avatar.width / 2 + 1, avatar.height / 2)
        verify(!avatar.containsMouse)
        wait(900)
        compare(screen.profile_tip_shown, false)
    }
}

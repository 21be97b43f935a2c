import QtQuick
import QtTest
import Talvex
import TalvexTesting

// Assistive technology's press action: on the main screen's buttons it does what a click does;
// the back button, the message menu, the delete, sign-out and remove-friend dialogs and the
// profile menu offer no action at all, so none is listed.
MainFixture {
    id: fixture
    name: "AccessibleActions"

    function test_press_does_what_a_click_does_data() {
        return [
            { tag: "avatar", item: "avatar_button", call: "open_profile_menu" },
            { tag: "name", item: "name_button", call: "open_profile_menu" },
            { tag: "chat actions", item: "more_button", call: "open_contact_menu" },
            { tag: "send", item: "send_touch", call: "send_message" },
            { tag: "add friend", item: "add_friend_button", call: "open_add_friend" },
        ]
    }

    function test_press_does_what_a_click_does(data) {
        make({ contacts: [contact("Ann")], selected: 0, setup: () => { App.draft_text = "hello" } })
        const item = find(data.item)
        compare(Probe.role(item), "button")
        verify(Probe.press(item))
        compare(App.call_count(data.call), 1)
        if (data.call === "send_message")
            compare(App.last_args("send_message"), [false])
    }

    function test_disabled_buttons_do_nothing_data() {
        return [
            { tag: "chat actions, no conversation", item: "more_button", selected: -1, draft: "hi" },
            { tag: "send, no draft", item: "send_touch", selected: 0, draft: "" },
        ]
    }

    function test_disabled_buttons_do_nothing(data) {
        make({ contacts: [contact("Ann")], selected: data.selected, setup: () => { App.draft_text = data.draft } })
        Probe.press(find(data.item))
        compare(App.calls(), [])
    }

    function test_no_action_is_listed_data() {
        return [
            { tag: "back to chats", mobile: true, host: "", item: "back_to_chats_button" },
            { tag: "copy", flag: "message_menu_open", host: "overlay_MessageContextMenu", item: "copy_entry" },
            { tag: "delete", flag: "message_menu_open", host: "overlay_MessageContextMenu", item: "delete_entry" },
            { tag: "delete for me", flag: "delete_message_open", host: "overlay_DeleteMessageDialog", item: "delete_for_me_button" },
            { tag: "delete cancel", flag: "delete_message_open", host: "overlay_DeleteMessageDialog", item: "cancel_button" },
            { tag: "delete for everyone", flag: "delete_message_open", host: "overlay_DeleteMessageDialog", item: "delete_for_everyone_button" },
            { tag: "sign out", flag: "sign_out_open", host: "overlay_SignOutDialog", item: "sign_out_button" },
            { tag: "sign out cancel", flag: "sign_out_open", host: "overlay_SignOutDialog", item: "cancel_button" },
            { tag: "remove friend", flag: "remove_friend_open", host: "overlay_RemoveFriendDialog", item: "remove_button" },
            { tag: "remove friend cancel", flag: "remove_friend_open", host: "overlay_RemoveFriendDialog", item: "cancel_button" },
            { tag: "profile", flag: "profile_menu_open", host: "overlay_ProfileMenu", item: "profile_entry" },
            { tag: "invite", flag: "profile_menu_open", host: "overlay_ProfileMenu", item: "invite_entry" },
            { tag: "updates", flag: "profile_menu_open", host: "overlay_ProfileMenu", item: "updates_entry" },
        ]
    }

    function test_no_action_is_listed(data) {
        make({ contacts: [contact("Ann")], selected: 0, mobile: !!data.mobile,
               messages: [message("hi", { id: "5", msg_id: "9", is_self: true })],
               setup: () => {
                   App.delete_target_id = "5"
                   App.delete_target_msg_id = "9"
                   if (data.flag)
                       App[data.flag] = true
               } })
        const item = findChild(data.host ? find(data.host).item : screen, data.item)
        verify(item !== null, data.item)
        compare(Probe.role(item), "button")
        verify(Probe.name(item) !== "")
        compare(Probe.actions(item), [])
        verify(!Probe.press(item))
        compare(App.calls(), [])
    }
}

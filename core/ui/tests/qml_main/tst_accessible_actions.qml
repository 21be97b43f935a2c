import QtQuick
import QtTest
import Talvex
import TalvexTesting

// Assistive technology's press action on the main screen's own buttons, in the wide and the
// narrow layout: it does what a click does, and nothing while the button is off. (The overlays'
// buttons are in the table of tst_accessible_elements.)
MainFixture {
    id: fixture
    name: "AccessibleActions"

    function test_press_does_what_a_click_does_data() {
        return [
            { tag: "avatar", item: "avatar_button", call: "open_profile_menu" },
            { tag: "name", item: "name_button", call: "open_profile_menu" },
            { tag: "chat actions", item: "more_button", call: "open_contact_menu" },
            { tag: "send", item: "send_touch", call: "send_message", args: [false] },
            { tag: "add friend", item: "add_friend_button", call: "open_add_friend" },
            { tag: "back to chats", mobile: true, item: "back_to_chats_button", call: "select_chat", args: [""] },
        ]
    }

    function test_press_does_what_a_click_does(data) {
        make({ contacts: [contact("Ann")], selected: 0, mobile: !!data.mobile,
               setup: () => { App.draft_text = "hello" } })
        const item = find(data.item)
        compare(Probe.role(item), "button")
        verify(Probe.press(item))
        compare(App.call_count(data.call), 1)
        if (data.args)
            compare(App.last_args(data.call), data.args)
    }

    function test_disabled_buttons_do_nothing_data() {
        return [
            { tag: "chat actions, no conversation", item: "more_button", selected: -1, draft: "hi" },
            { tag: "send, no draft", item: "send_touch", selected: 0, draft: "" },
            { tag: "check now, while a check runs", item: "check_now_button", selected: 0, draft: "",
              host: "overlay_UpdatesDialog", set: { updates_open: true, update_checking: true } },
        ]
    }

    function test_disabled_buttons_do_nothing(data) {
        make({ contacts: [contact("Ann")], selected: data.selected, setup: () => {
            App.draft_text = data.draft
            for (const name in data.set || {})
                App[name] = data.set[name]
        } })
        const item = data.host ? findChild(find(data.host).item, data.item) : find(data.item)
        verify(item !== null, data.item)
        Probe.press(item)
        compare(App.calls(), [])
    }
}

import QtQuick
import Talvex
import TalvexTesting
import Talvex.contacts

// The contact profile: it shows the friend of the open conversation and follows its row, each
// action acts on that friend, and every way out clears `contact_profile_open`.
ProfileFixture {
    id: fixture
    name: "ContactProfileDialog"

    Component { id: dialog_component; ContactProfileDialog {} }

    function friend(name, extra) {
        return Object.assign({ endpoint_id: "id-" + name, initial: name.substring(0, 1), last_message: "",
                               name: name, username: name.toLowerCase(), color_index: 0, unread: 0,
                               muted: false, online: false }, extra || {})
    }

    function open(rows, selected, options) {
        const o = Object.assign({}, options || {})
        const extra = o.setup
        o.setup = () => {
            App.fill_model("contacts", rows)
            App.selected_contact = selected
            App.contact_profile_open = true
            if (extra)
                extra()
        }
        return make(dialog_component, o)
    }

    function test_shows_the_selected_friend_data() {
        return [
            { tag: "colour 0, online", row: { color_index: 0 }, online: true, colour: "#c2613f" },
            { tag: "colour 1", row: { color_index: 1 }, online: false, colour: "#5c9a6b" },
            { tag: "colour 2", row: { color_index: 2 }, online: false, colour: "#c99a2e" },
            { tag: "colour 3", row: { color_index: 3 }, online: false, colour: "#6a6fb0" },
            { tag: "colour 4", row: { color_index: 4 }, online: false, colour: "#b0688a" },
            { tag: "no username", row: { username: "" }, online: false, colour: "#c2613f" },
        ]
    }

    function test_shows_the_selected_friend(data) {
        const rows = [friend("Zed"), friend("Ann", data.row)]
        open(rows, 1, { setup: () => { App.chat_open = data.online } })
        compare(find("avatar_letter").text, "A")
        compare(colour_text(find("avatar").color), data.colour)
        compare(find("name_text").text, "Ann")
        compare(find("status_text").text, data.online ? "Online" : "Offline")
        compare(colour_text(find("status_text").color), data.online ? "#5c9a6b" : "#a7a296")
        compare(find("online_dot_site").item !== null, data.online)
        const username = find("username_line_site").item
        if (rows[1].username === "") {
            compare(username, null)
        } else {
            compare(username.text, "ann")
            compare(Probe.name(username), "ann")
        }
        compare(Probe.role(find("name_text")), "text")
        compare(Probe.name(find("name_text")), "Ann")
        compare(Probe.name(find("status_text")), find("status_text").text)
        compare(Probe.role(find("icon", find("remove_row"))), "image")
        compare(find("label", find("remove_row")).text, "Remove friend")
        verify(find("key_scope").activeFocus)
    }

    function test_follows_the_contacts_model_while_open() {
        open([friend("Ann")], 0)
        compare(find("label", find("mute_row")).text, "Mute")
        App.fill_model("contacts", [friend("Ann", { name: "Annie", muted: true, username: "" })])
        settle()
        compare(find("name_text").text, "Annie")
        compare(find("label", find("mute_row")).text, "Unmute")
        compare(find("icon", find("mute_row")).name, "bell")
        compare(find("username_line_site").item, null)
        App.chat_open = true
        compare(find("status_text").text, "Online")
        verify(find("online_dot_site").item !== null)
        App.selected_contact = -1
        compare(find("name_text").text, "")
        compare(find("avatar_letter").text, "")
    }

    function test_actions_data() {
        return [
            { tag: "send message", row: "send_message_row", expected: ["set contact_profile_open=false"] },
            { tag: "rename", row: "rename_row",
              expected: ["set contact_profile_open=false", "call open_rename_friend()"] },
            { tag: "mute", row: "mute_row", muted: false,
              expected: ["call set_contact_muted(id-Ann,true)", "set contact_profile_open=false"] },
            { tag: "unmute", row: "mute_row", muted: true,
              expected: ["call set_contact_muted(id-Ann,false)", "set contact_profile_open=false"] },
            { tag: "remove", row: "remove_row",
              expected: ["set contact_profile_open=false", "set remove_friend_name=Ann", "set remove_friend_open=true"] },
        ]
    }

    function test_actions(data) {
        open([friend("Zed"), friend("Ann", { muted: !!data.muted })], 1)
        click_item(find(data.row))
        compare(timeline(), data.expected)
        compare(underneath_presses, 0)
    }

    function test_ways_out_data() {
        return [
            { tag: "close button", how: "close" },
            { tag: "backdrop", how: "backdrop" },
            { tag: "Escape", how: "escape" },
            { tag: "Return on the close button", how: "close key" },
        ]
    }

    function test_ways_out(data) {
        open([friend("Ann")], 0)
        switch (data.how) {
        case "close": click_item(find("close_button")); break
        case "backdrop": mouseClick(fixture, 10, 10); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "close key":
            keyClick(Qt.Key_Tab)
            verify(find("close_scope").activeFocus)
            keyClick(Qt.Key_Return)
            break
        }
        compare(timeline(), ["set contact_profile_open=false"])
    }

    function test_layout() {
        open([friend("Ann")], 0)
        const card = find("dialog_card")
        compare(card.width, 320)
        compare(box(find("close_button"), card), [320 - 44, 4, 40, 40])
        compare(box(find("send_message_row"), card)[0], 8)
        compare(box(find("send_message_row"), card)[2], 304)
        compare(colour_text(find("remove_row").hover_colour), "#f6e2dc")
        move_to(find("remove_row"))
        tryCompare(find("remove_row"), "color", find("remove_row").hover_colour)
        compare(find("actions").height, 198)
    }
}

import QtQuick
import Talvex
import TalvexTesting
import Talvex.contacts

// The remove-friend confirmation: its title names the friend, every way out but Remove
// cancels through the controller, Remove confirms; the dialog writes no root flag itself.
ProfileFixture {
    id: fixture
    name: "RemoveFriendDialog"

    Component { id: dialog_component; RemoveFriendDialog {} }

    readonly property string explanation_text:
        "This deletes the conversation locally and stops accepting messages from this peer. They can re-add you later."

    function open(name, options) {
        const o = Object.assign({}, options || {})
        o.setup = () => {
            App.remove_friend_name = name
            App.remove_friend_open = true
        }
        return make(dialog_component, o)
    }

    function test_texts_and_accessibility_data() {
        return [
            { tag: "a name", name: "Ann", title: "Remove Ann?" },
            { tag: "no name", name: "", title: "Remove ?" },
        ]
    }

    function test_texts_and_accessibility(data) {
        open(data.name)
        const title = find("title")
        compare(title.text, data.title)
        compare([title.font.pixelSize, title.font.weight, title.wrapMode], [18, 700, Text.NoWrap])
        compare(find("explanation").text, explanation_text)
        const cancel = find("cancel_button")
        const remove = find("remove_button")
        compare(find("label", remove).text, "Remove")
        const roles = [[title, "text", data.title], [find("explanation"), "text", explanation_text],
                       [cancel, "button", "Cancel"], [find("label", cancel), "text", "Cancel"],
                       [remove, "button", "Remove friend"], [find("label", remove), "text", "Remove"]]
        for (const [item, role, label] of roles) {
            compare(Probe.role(item), role, item.objectName)
            compare(Probe.name(item), label, item.objectName)
        }
        compare(Probe.actions(cancel), ["Press"])
        compare(Probe.actions(remove), ["Press"])
        verify(find("key_scope").activeFocus)
        // The title follows the name while the dialog is shown.
        App.remove_friend_name = "Bo"
        compare(title.text, "Remove Bo?")
    }

    function test_faces() {
        open("Ann")
        const remove = find("remove_button")
        compare(colour_text(find("face", remove).color), "#c2503c")
        move_to(remove)
        compare(colour_text(find("face", remove).color), "#ac4533")
        const cancel = find("cancel_button")
        move_to(cancel)
        compare(colour_text(find("face", cancel).color), "#eeebe1")
    }

    function test_actions_data() {
        return [
            { tag: "Cancel", how: "cancel", expected: ["call cancel_remove_friend()"] },
            { tag: "Remove", how: "remove", expected: ["call confirm_remove_friend()"] },
            { tag: "Escape right after opening", how: "escape", expected: ["call cancel_remove_friend()"] },
            { tag: "click on the backdrop", how: "backdrop", expected: ["call cancel_remove_friend()"] },
            { tag: "click on the title", how: "title", expected: [] },
            { tag: "Return", how: "return", expected: [] },
        ]
    }

    function test_actions(data) {
        open("Ann")
        switch (data.how) {
        case "cancel": click_item(find("cancel_button")); break
        case "remove": click_item(find("remove_button")); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "backdrop": mouseClick(fixture, 10, 10); break
        case "title": click_item(find("title")); break
        case "return": keyClick(Qt.Key_Return); break
        }
        compare(timeline(), data.expected)
        compare(App.remove_friend_open, true)
        compare(underneath_presses, 0)
    }

    function test_card_follows_the_area_data() {
        return [
            { tag: "wide", w: 1000, card_w: 400 },
            { tag: "narrow", w: 300, card_w: 260 },
        ]
    }

    function test_card_follows_the_area(data) {
        open("Ann", { width: data.w })
        const card = find("dialog_card")
        compare([card.x, card.width], [(data.w - data.card_w) / 2, data.card_w])
        compare(box(find("remove_button"), find("button_row"))[2], 96)
    }
}

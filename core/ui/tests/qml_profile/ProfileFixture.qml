import QtQuick
import QtTest
import Talvex

// Shared set-up of the profile menu and dialog tests: a fresh App with a content area of the
// given size, the component under test created the way the main screen's host creates it (at
// the origin of `stage`, then its start-up step), and one timeline of the recorded callbacks
// and the root flags that the components write: "call name()" or "set name=value".
TestCase {
    id: fixture
    when: windowShown
    width: 1000
    height: 700
    // A test case hides its children unless told otherwise.
    visible: true

    property var subject: null
    property var writes: []
    // Keys that the component does not consume arrive here.
    property var passed_keys: []

    Item {
        id: stage
        width: App.content_width
        height: App.content_height
        Keys.onPressed: (event) => { fixture.passed_keys = fixture.passed_keys.concat([event.key]) }

        // Stands for the main screen under the component: no click may reach it.
        MouseArea {
            anchors.fill: parent
            onPressed: fixture.underneath_presses++
        }
    }

    property int underneath_presses: 0

    Connections {
        target: App
        function onProfile_dialog_openChanged() { fixture.note("profile_dialog_open", App.profile_dialog_open) }
        function onSign_out_openChanged() { fixture.note("sign_out_open", App.sign_out_open) }
        function onProfile_menu_openChanged() { fixture.note("profile_menu_open", App.profile_menu_open) }
        function onContact_profile_openChanged() { fixture.note("contact_profile_open", App.contact_profile_open) }
        function onRemove_friend_nameChanged() { fixture.note("remove_friend_name", App.remove_friend_name) }
        function onRemove_friend_openChanged() { fixture.note("remove_friend_open", App.remove_friend_open) }
    }

    function note(name, value) {
        writes = writes.concat([{ at: App.calls().length, text: "set " + name + "=" + value }])
    }

    function timeline() {
        const calls = App.calls()
        const out = []
        let w = 0
        for (let i = 0; i <= calls.length; ++i) {
            while (w < writes.length && writes[w].at === i)
                out.push(writes[w++].text)
            if (i < calls.length)
                out.push("call " + calls[i].name + "(" + calls[i].args.join(",") + ")")
        }
        return out
    }

    function make(component, options) {
        const o = options || {}
        App.reset()
        App.content_width = o.width !== undefined ? o.width : 1000
        App.content_height = o.height !== undefined ? o.height : 700
        if (o.setup)
            o.setup()
        subject = createTemporaryObject(component, stage)
        verify(subject !== null)
        subject.start_up()
        settle()
        App.clear_calls()
        writes = []
        passed_keys = []
        underneath_presses = 0
        return subject
    }

    // Layouts and columns place their children when the scene is next polished.
    function settle() {
        waitForRendering(stage)
    }

    function find(name, within) {
        const found = findChild(within || subject, name)
        verify(found !== null, "no item " + name)
        return found
    }

    // `item`'s rectangle in the coordinates of `base`, rounded to whole pixels.
    function box(item, base) {
        const p = item.mapToItem(base, 0, 0)
        return [Math.round(p.x), Math.round(p.y), Math.round(item.width), Math.round(item.height)]
    }

    // The cells `names` of a dialog's body column, in order: each at x 20 and as wide as the card
    // less 40, the first 20 below the card's top and each `spacing` below the one before, a cell
    // of no height included. Returns the column's preferred height, 20 below the last cell.
    function check_column(card, names, spacing) {
        let y = 20
        for (const name of names) {
            const item = find(name)
            compare(box(item, card), [20, Math.round(y), Math.round(card.width - 40), Math.round(item.height)], name)
            y += item.height + spacing
        }
        return y - spacing + 20
    }

    // `item` lies wholly inside the card's 20 px padding.
    function verify_inside_card(item, card) {
        const b = box(item, card)
        verify(b[0] >= 20 && b[0] + b[2] <= Math.round(card.width) - 20 && b[1] >= 0 && b[1] + b[3] <= Math.round(card.height),
               item.objectName + " at " + b + " in a card " + card.width + " wide")
    }

    function click_at(item, x, y) {
        const at = item.mapToItem(fixture, x, y)
        mouseClick(fixture, at.x, at.y)
    }

    function click_item(item) {
        click_at(item, item.width / 2, item.height / 2)
    }

    function move_to(item) {
        const at = item.mapToItem(fixture, item.width / 2, item.height / 2)
        mouseMove(fixture, at.x, at.y)
    }

    function hex(c) {
        const v = Math.round(c * 255).toString(16)
        return v.length < 2 ? "0" + v : v
    }

    function colour_text(c) {
        return "#" + (c.a < 1 ? hex(c.a) : "") + hex(c.r) + hex(c.g) + hex(c.b)
    }
}

import QtQuick
import QtTest
import Talvex
import Talvex.notifications

// Shared set-up of the notifications tests: a fresh App with the given state, and the panel
// created the way the main screen's host creates it (at the origin of `stage`, then its init
// handler). Keys that the panel passes on arrive at the stage.
TestCase {
    id: fixture
    when: windowShown
    width: 1000
    height: 700
    // A test case hides its children unless told otherwise.
    visible: true

    property var panel: null
    property var passed_keys: []
    property alias stage: stage_item

    Item {
        id: stage_item
        width: App.content_width
        height: App.content_height
        Keys.onPressed: (event) => { fixture.passed_keys = fixture.passed_keys.concat([event.key]) }
    }

    Component { id: panel_component; NotificationsPanel {} }

    function chat(name, unread, extra) {
        return Object.assign({ endpoint_id: "id-" + name, name: name, initial: name.substring(0, 1),
                               last_message: "Hi from " + name, color_index: 0, unread: unread,
                               muted: false, online: false, username: "" }, extra || {})
    }

    function request(id, claimed_name) {
        return { endpoint_id: id, claimed_name: claimed_name }
    }

    // options: width, height (content area), window_height, force_mobile, chats (rows of
    // unread_chats; unread_total follows them), requests, and any root property by name.
    function open(options) {
        const o = Object.assign({}, options || {})
        App.reset()
        fixture.Window.window.height = o.window_height !== undefined ? o.window_height : 700
        App.content_width = o.width !== undefined ? o.width : 1000
        App.content_height = o.height !== undefined ? o.height : 700
        const chats = o.chats || []
        App.fill_model("unread_chats", chats)
        App.unread_total = chats.reduce((sum, c) => sum + c.unread, 0)
        App.fill_model("contact_requests", o.requests || [])
        for (const key of Object.keys(o)) {
            if (["width", "height", "window_height", "chats", "requests"].indexOf(key) < 0)
                App[key] = o[key]
        }
        App.notifications_open = true
        passed_keys = []
        panel = createTemporaryObject(panel_component, stage_item)
        verify(panel !== null)
        panel.start_up()
        settle()
        App.clear_calls()
        return panel
    }

    // Layouts place their children when the scene is next polished.
    function settle() {
        waitForRendering(stage_item)
    }

    function find(name, within) {
        const found = findChild(within || panel, name)
        verify(found !== null, "no item " + name)
        return found
    }

    function maybe(name, within) {
        return findChild(within || panel, name)
    }

    // The list's entries as made, top to bottom: the header's pieces, the unread chats and the
    // request rows the lists have made (only those near the view).
    function list_entries() {
        const out = []
        const column = find("list_column")
        for (let i = 0; i < column.children.length; ++i)
            out.push(column.children[i])
        const chats = find("unread_list").contentItem.children
        for (let i = 0; i < chats.length; ++i)
            out.push(chats[i])
        const rows = find("list_view").contentItem.children
        for (let i = 0; i < rows.length; ++i)
            out.push(rows[i])
        return out.filter(e => e.objectName !== "" && e.objectName !== "unread_site" && e.visible)
                  .sort((a, b) => a.mapToItem(null, 0, 0).y - b.mapToItem(null, 0, 0).y)
    }

    function call_names() {
        return App.calls().map(c => c.name)
    }

    // Where `item` lies in the card, as [x, y, width, height].
    function in_card(item) {
        const p = item.mapToItem(find("panel"), 0, 0)
        return [Math.round(p.x), Math.round(p.y), item.width, item.height]
    }

    function centre_of(item) {
        return item.mapToItem(fixture, item.width / 2, item.height / 2)
    }

    function click_item(item) {
        const at = centre_of(item)
        mouseClick(fixture, at.x, at.y)
    }

    function hex(c) {
        const v = Math.round(c * 255).toString(16)
        return v.length < 2 ? "0" + v : v
    }

    function colour_text(c) {
        return "#" + (c.a < 1 ? hex(c.a) : "") + hex(c.r) + hex(c.g) + hex(c.b)
    }
}

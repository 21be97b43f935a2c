import QtQuick
import QtTest
import Talvex

// Shared set-up of the friend dialog and menu tests: a fresh App with a content area of the
// given size, and the component under test created the way the main screen's host creates it
// (at the origin of `stage`, then its start-up step).
TestCase {
    id: fixture
    when: windowShown
    width: 1000
    height: 700
    // A test case hides its children unless told otherwise.
    visible: true

    property var subject: null
    // Where the component lies in the window; a test moves it to stand for a title strip.
    property alias stage: stage_item

    // Keys that the component does not consume arrive here.
    property var passed_keys: []

    Item {
        id: stage_item
        width: App.content_width
        height: App.content_height
        Keys.onPressed: (event) => { fixture.passed_keys = fixture.passed_keys.concat([event.key]) }
    }

    function contact(name, extra) {
        const row = { endpoint_id: "id-" + name, name: name, initial: name.substring(0, 1),
                      last_message: "", color_index: 0, unread: 0, muted: false,
                      online: false, username: "" }
        return Object.assign(row, extra || {})
    }

    function make(component, options) {
        const o = options || {}
        App.reset()
        stage_item.x = o.stage_x || 0
        stage_item.y = o.stage_y || 0
        App.content_width = o.width !== undefined ? o.width : 1000
        App.content_height = o.height !== undefined ? o.height : 700
        App.fill_model("contacts", o.contacts || [])
        if (o.setup)
            o.setup()
        passed_keys = []
        subject = createTemporaryObject(component, stage_item)
        verify(subject !== null)
        subject.start_up()
        settle()
        App.clear_calls()
        return subject
    }

    // Layouts and columns place their children when the scene is next polished.
    function settle() {
        waitForRendering(stage_item)
    }

    function find(name) {
        const found = findChild(subject, name)
        verify(found !== null, "no item " + name)
        return found
    }

    function call_names() {
        return App.calls().map(c => c.name)
    }

    // The centre of `item` in the coordinates of the test case, for clicks and moves.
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

import QtQuick
import QtTest
import Talvex

// Shared set-up of the name dialog tests: a fresh App with a content area of the given size, and
// the dialog created the way the main screen's host creates it (at the origin of `stage`, then
// its start-up step).
TestCase {
    id: fixture
    when: windowShown
    width: 1000
    height: 700
    // A test case hides its children unless told otherwise.
    visible: true

    property var subject: null

    // Keys that the dialog does not consume arrive here.
    property var passed_keys: []

    Item {
        id: stage
        width: App.content_width
        height: App.content_height
        Keys.onPressed: (event) => { fixture.passed_keys = fixture.passed_keys.concat([event.key]) }
    }

    function make(component, options) {
        const o = options || {}
        App.reset()
        App.content_width = o.width !== undefined ? o.width : 1000
        App.content_height = o.height !== undefined ? o.height : 700
        if (o.setup)
            o.setup()
        passed_keys = []
        subject = createTemporaryObject(component, stage)
        verify(subject !== null)
        subject.start_up()
        settle()
        App.clear_calls()
        return subject
    }

    // Layouts and columns place their children when the scene is next polished.
    function settle() {
        waitForRendering(stage)
    }

    function find(name) {
        const found = findChild(subject, name)
        verify(found !== null, "no item " + name)
        return found
    }

    function card() {
        return find("dialog_card")
    }

    function call_names() {
        return App.calls().map(c => c.name)
    }

    function centre_of(item) {
        return item.mapToItem(fixture, item.width / 2, item.height / 2)
    }

    function click_item(item) {
        const at = centre_of(item)
        mouseClick(fixture, at.x, at.y)
    }

    function click_backdrop() {
        mouseClick(fixture, 5, 5)
    }

    // A click on the card's padding, away from every control.
    function click_card_padding() {
        const c = card()
        const at = c.mapToItem(fixture, 6, c.height - 6)
        mouseClick(fixture, at.x, at.y)
    }

    // Tab until the primary button's zero-width focus scope holds the keyboard focus.
    function tab_to(button) {
        const scope = findChild(button, "focus_scope")
        let steps = 0
        while (!scope.activeFocus && steps < 10) {
            keyClick(Qt.Key_Tab)
            ++steps
        }
        verify(scope.activeFocus, "Tab never reached " + button.objectName)
    }

    // The scroll view's vertical bar (attached to the flickable, which it becomes a child of).
    function vertical_bar() {
        const scroll = find("dialog_scroll")
        for (let i = 0; i < scroll.children.length; ++i) {
            const child = scroll.children[i]
            if (child.orientation === Qt.Vertical && child.policy !== undefined)
                return child
        }
        fail("no vertical scroll bar")
    }

    function hex(c) {
        const v = Math.round(c * 255).toString(16)
        return v.length < 2 ? "0" + v : v
    }

    function colour_text(c) {
        return "#" + (c.a < 1 ? hex(c.a) : "") + hex(c.r) + hex(c.g) + hex(c.b)
    }
}

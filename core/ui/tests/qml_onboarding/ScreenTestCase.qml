import QtQuick
import QtTest
import Talvex
import "../qml_support"

// A test case that opens one first-run or account screen at a time on a fresh recording App,
// with the content area of the default window (920 x 720 less the 36 px title strip).
TestCase {
    id: test_case
    when: windowShown

    property Component screen_component
    property var screen: null
    // Key presses that reached the scene because nothing on the screen consumed them.
    property int passed_keys: 0

    function init() {
        App.reset()
        App.content_width = 920
        App.content_height = 684
        passed_keys = 0
    }

    function open(component) {
        screen = createTemporaryObject(component || screen_component, parent)
        verify(screen !== null)
        settle()
        return screen
    }

    // Layouts are laid out when the window next polishes its items for a frame.
    function settle() {
        wait(0)
        if (screen && screen.column)
            verify(waitForItemPolished(screen.column))
        else
            wait(60)
    }

    function find(name, from) {
        const item = findChild(from || screen, name)
        verify(item !== null, "no element " + name)
        return item
    }

    // The element's place on the screen.
    function pos(item) {
        return item.mapToItem(screen, 0, 0)
    }

    function margin(mobile) {
        return mobile ? 20 : 40
    }

    // The name of the element that holds keyboard focus: the nearest named ancestor of the focus
    // item that is not one of a button's inner parts.
    function focused_name() {
        let item = screen.Window.activeFocusItem
        while (item && (item.objectName === "" || item.objectName === "focus_scope"))
            item = item.parent
        return item ? item.objectName : ""
    }

    // The elements that Tab reaches from a screen without focus, in order, until the chain
    // comes round or `count` steps are made.
    function tab_chain(count) {
        screen.forceActiveFocus()
        const names = []
        for (let i = 0; i < count; ++i) {
            keyClick(Qt.Key_Tab)
            names.push(focused_name())
        }
        return names
    }

    // A click on the middle of an element, as the user makes it.
    function click(item) {
        mouseClick(item, item.width / 2, item.height / 2)
    }

    // The gate of the submit buttons lets one activation through per 250 ms: waits until it
    // lets the next one through.
    function pause_for_gate() {
        const gate = find("submit_gate")
        tryVerify(() => !gate.settling, 5000, "the submit gate stays shut")
    }

    Component {
        id: step_component
        StepTimer {}
    }

    function after(ms, then) {
        return createTemporaryObject(step_component, test_case, { interval: ms, then: then || null })
    }

    function names_of_calls() {
        return App.calls().map(c => c.name)
    }
}

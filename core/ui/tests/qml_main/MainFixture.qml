import QtQuick
import QtTest
import Talvex
import Talvex.main
import "../qml_support"

// Shared set-up of the main screen tests: a fresh App of the given size and rows, and the
// screen under test as a child of the test case.
TestCase {
    id: fixture
    when: windowShown
    width: 1000
    height: 700
    // A test case hides its children unless told otherwise.
    visible: true

    property var screen: null

    Component { id: screen_component; MainScreen {} }

    function contact(name, extra) {
        const row = { endpoint_id: "id-" + name, name: name, initial: name.substring(0, 1),
                      last_message: "last from " + name, color_index: 0, unread: 0,
                      muted: false, online: false, username: name.toLowerCase() }
        return Object.assign(row, extra || {})
    }

    function message(text, extra) {
        const row = { sender: "", id: "1", msg_id: "7", received_label: "", text: text,
                      time_label: "12:34", late: false, delivered: true, is_self: false,
                      first_unread: false }
        return Object.assign(row, extra || {})
    }

    Component {
        id: step_component
        StepTimer {}
    }

    function after(ms, then) {
        return createTemporaryObject(step_component, fixture, { interval: ms, then: then || null })
    }

    // The conditional sites follow their conditions at the next turn of the event loop.
    function settle() {
        wait(0)
        wait(0)
    }

    function make(options) {
        const o = options || {}
        App.reset()
        App.content_width = o.width !== undefined ? o.width : 1000
        App.content_height = o.height !== undefined ? o.height : 700
        App.force_mobile = !!o.mobile
        App.fill_model("contacts", o.contacts || [])
        App.fill_model("chat_messages", o.messages || [])
        if (o.selected !== undefined)
            App.selected_contact = o.selected
        if (o.setup)
            o.setup()
        screen = createTemporaryObject(screen_component, fixture)
        verify(screen !== null)
        settle()
        App.clear_calls()
        return screen
    }

    function find(name) {
        const found = findChild(screen, name)
        verify(found !== null, "no item " + name)
        return found
    }

    function call_names() {
        return App.calls().map(c => c.name)
    }
}

import QtQuick
import QtTest
import Talvex
import Talvex.main
import Talvex.onboarding
import TalvexTesting

// What assistive technology finds on every screen and in every dialog, menu, panel and the
// tour, from one table (../accessible_elements.json, which the AT-SPI run reads too): each
// accessible element in tree order with its role and name, and where it has a press action,
// the callbacks that action makes ("press": one name, or a list of them in order) and the root
// properties it leaves ("sets"). An element with an action offers "Press" once and does what a
// click on it does; an element without one offers nothing at all. Every button has one.
MainFixture {
    id: fixture
    name: "AccessibleElements"

    readonly property var table: Probe.read_json(Qt.resolvedUrl("../accessible_elements.json"))

    readonly property var screens: ({
        WelcomeScreen: welcome, SaveBackupPhraseScreen: backup, SetPassphraseScreen: set_passphrase,
        RestoreScreen: restore, UnlockScreen: unlock, MainScreen: main, StoreProblemScreen: store_problem
    })
    Component { id: welcome; WelcomeScreen { width: App.content_width; height: App.content_height } }
    Component { id: backup; SaveBackupPhraseScreen { width: App.content_width; height: App.content_height } }
    Component { id: set_passphrase; SetPassphraseScreen { width: App.content_width; height: App.content_height } }
    Component { id: restore; RestoreScreen { width: App.content_width; height: App.content_height } }
    Component { id: unlock; UnlockScreen { width: App.content_width; height: App.content_height } }
    Component { id: main; MainScreen {} }
    Component { id: store_problem; StoreProblemScreen { width: App.content_width; height: App.content_height } }

    // Opens the entry's screen, or the main screen with the entry's overlay, in the state the
    // entry gives; returns the item whose accessible subtree the entry lists.
    function open(entry) {
        const models = entry.models || {}
        const options = {
            contacts: models.contacts || [contact("Ann")], selected: 0,
            messages: models.chat_messages || [message("hi", { id: "5", msg_id: "9", is_self: true })],
            setup: () => {
                for (const name in models) {
                    if (name !== "contacts" && name !== "chat_messages")
                        App.fill_model(name, models[name])
                }
                const set = entry.set || {}
                for (const name in set)
                    App[name] = set[name]
            }
        }
        if (!entry.screen) {
            make(options)
            const host = find("overlay_" + entry.overlay)
            verify(host.item !== null, entry.overlay + " did not open")
            return host.item
        }
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        App.fill_model("contacts", options.contacts)
        App.fill_model("chat_messages", options.messages)
        App.selected_contact = 0
        options.setup()
        screen = createTemporaryObject(screens[entry.screen], fixture)
        verify(screen !== null)
        if (typeof screen["run_init_handlers"] === "function")
            screen["run_init_handlers"]()
        settle()
        wait(50)
        App.clear_calls()
        return screen
    }

    function described(node) { return node.role + " \"" + node.name + "\"" }
    function title(entry) { return (entry.overlay || entry.screen) + (entry.variant ? " (" + entry.variant + ")" : "") }

    function entries_data() {
        return table.map(entry => ({ tag: title(entry), entry: entry }))
    }

    function test_elements_data() { return entries_data() }

    function test_elements(data) {
        const nodes = Probe.nodes(open(data.entry))
        compare(nodes.map(described), data.entry.elements.map(described))
        for (let i = 0; i < nodes.length; ++i) {
            const actions = nodes[i].actions
            const element = data.entry.elements[i]
            if (element.role === "button")
                verify(element.press !== undefined, described(nodes[i]) + " is listed with its press action")
            if (element.press !== undefined) {
                compare(actions.filter(a => a === "Press").length, 1, described(nodes[i]) + " offers Press once")
                compare(actions.filter(a => a !== "Press" && a !== "SetFocus"), [], described(nodes[i]))
            } else {
                // A text field takes the keyboard focus, also when assistive technology asks.
                const own = actions.filter(a => !(a === "SetFocus" && nodes[i].role === "text input"))
                compare(own, [], described(nodes[i]) + " offers no action")
            }
        }
    }

    // Every element with an action, once for the press action and once for a click.
    function test_press_does_what_a_click_does_data() {
        const rows = []
        for (const entry of table) {
            entry.elements.forEach((element, index) => {
                if (element.press !== undefined)
                    rows.push({ tag: title(entry) + ": " + element.name, entry: entry, index: index })
            })
        }
        return rows
    }

    function values_of(sets) {
        const out = {}
        for (const name in sets)
            out[name] = App[name]
        return out
    }

    function test_press_does_what_a_click_does(data) {
        const expected = data.entry.elements[data.index]
        const sets = expected.sets || {}
        let item = Probe.nodes(open(data.entry))[data.index].item
        Probe.act(item, "Press")
        const pressed = App.calls()
        compare(pressed.map(c => c.name), [].concat(expected.press))
        compare(values_of(sets), sets)

        item = Probe.nodes(open(data.entry))[data.index].item
        mouseClick(item)
        compare(App.calls(), pressed)
        compare(values_of(sets), sets)
    }
}

import QtQuick
import QtTest
import Talvex
import Talvex.main

// The parts made ahead of the main screen while a key is derived: each is made without a
// window, without a warning and without a call to the controller.
MainFixture {
    name: "ScreenParts"

    Component { id: parts_component; MainScreenParts {} }

    function test_each_part_is_made_quietly() {
        failOnWarning(/.*/)
        App.reset()
        App.fill_model("contacts", [contact("Ann")])
        App.tour_visible = true
        App.clear_calls()
        const holder = createTemporaryObject(parts_component, null)
        verify(holder.parts.length > 0)
        for (let i = 0; i < holder.parts.length; ++i) {
            const part = holder.parts[i].createObject(null)
            verify(part !== null, "part " + i + ": " + holder.parts[i].errorString())
            part.destroy()
            settle()
        }
        compare(call_names(), [])
    }
}

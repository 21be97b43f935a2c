import QtQuick
import QtTest
import Talvex
import Talvex.main

// The name dialogs inside the real main screen: each flag brings up its dialog over the content
// area with the key scope focused, so the first Escape works at once.
TestCase {
    id: fixture
    name: "NameDialogsOnTheMainScreen"
    when: windowShown
    width: 1000
    height: 700
    visible: true

    property var screen: null

    Component { id: screen_component; MainScreen {} }

    function settle() {
        wait(0)
        wait(0)
    }

    function make() {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        screen = createTemporaryObject(screen_component, fixture)
        verify(screen !== null)
        settle()
        App.clear_calls()
    }

    function hosted(host_name) {
        const host = findChild(screen, host_name)
        verify(host !== null, host_name)
        return host.item
    }

    function test_flags_bring_up_their_dialogs_data() {
        return [
            { tag: "nickname", flag: "nickname_open", host: "overlay_NicknameDialog",
              item: "nickname_dialog", escape: ["close_nickname_dialog"] },
            { tag: "username, optional", flag: "username_open", host: "overlay_UsernameDialog",
              item: "username_dialog", escape: ["close_username_dialog"] },
            // Nothing on the main screen takes the Escape that the mandatory dialog leaves.
            { tag: "username, mandatory", flag: "username_open", required: true,
              host: "overlay_UsernameDialog", item: "username_dialog", escape: [] },
            { tag: "username conflict", flag: "username_conflict_open", host: "overlay_UsernameConflictDialog",
              item: "username_conflict_dialog", escape: ["close_username_conflict"] },
        ]
    }

    function test_flags_bring_up_their_dialogs(data) {
        make()
        failOnWarning(/.*/)
        App.username_required = !!data.required
        App[data.flag] = true
        settle()
        const item = hosted(data.host)
        verify(item !== null)
        compare(item.objectName, data.item)
        compare(item.width, 1000)
        compare(item.height, 700)
        verify(findChild(item, "key_scope").activeFocus)
        keyClick(Qt.Key_Escape)
        compare(App.calls().map(c => c.name), data.escape)
        App[data.flag] = false
        settle()
        compare(hosted(data.host), null)
    }
}

import QtQuick
import QtTest
import Talvex
import Talvex.main

// The menu and dialogs inside the real main screen: each flag brings up its component focused,
// and the menu leads on to the dialogs through the flags it sets. The recording App runs no
// handlers, so the test clears the menu's flag where `close_profile_menu`'s handler would.
TestCase {
    id: fixture
    name: "ProfileOverlaysOnTheMainScreen"
    when: windowShown
    width: 1000
    height: 700
    visible: true

    property var screen: null

    Component { id: screen_component; MainScreen {} }

    // The hosts follow their flags once per turn of the event loop.
    function settle() {
        wait(0)
        wait(0)
    }

    function make() {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        App.own_nickname = "Ann"
        App.own_initial = "A"
        App.own_endpoint_id = "abc123"
        screen = createTemporaryObject(screen_component, fixture)
        verify(screen !== null)
        settle()
        App.clear_calls()
    }

    function hosted(type_name) {
        const host = findChild(screen, "overlay_" + type_name)
        verify(host !== null, type_name)
        return host.item
    }

    function click(item) {
        verify(item !== null)
        const at = item.mapToItem(fixture, item.width / 2, item.height / 2)
        mouseClick(fixture, at.x, at.y)
    }

    function test_flags_bring_up_their_components_data() {
        return [
            { tag: "profile menu", flag: "profile_menu_open", type: "ProfileMenu", item: "profile_menu" },
            { tag: "profile dialog", flag: "profile_dialog_open", type: "ProfileDialog", item: "profile_dialog" },
            { tag: "sign-out dialog", flag: "sign_out_open", type: "SignOutDialog", item: "sign_out_dialog" },
        ]
    }

    function test_flags_bring_up_their_components(data) {
        make()
        failOnWarning(/.*/)
        App[data.flag] = true
        settle()
        const item = hosted(data.type)
        verify(item !== null)
        compare(item.objectName, data.item)
        compare([item.x, item.y, item.width, item.height], [0, 0, 1000, 700])
        // Focused at once, so Escape works without a click.
        const scope = findChild(item, "key_scope") || item
        verify(scope.activeFocus)
        App[data.flag] = false
        settle()
        compare(hosted(data.type), null)
    }

    function test_menu_sign_out_then_confirm() {
        make()
        App.profile_menu_open = true
        settle()
        click(findChild(hosted("ProfileMenu"), "sign_out_entry"))
        compare(App.calls().map(c => c.name), ["close_profile_menu"])
        compare(App.sign_out_open, true)
        App.profile_menu_open = false
        settle()
        compare(hosted("ProfileMenu"), null)
        const dialog = hosted("SignOutDialog")
        verify(dialog !== null)
        verify(findChild(dialog, "key_scope").activeFocus)
        click(findChild(dialog, "sign_out_button"))
        compare(App.calls().map(c => c.name), ["close_profile_menu", "confirm_sign_out"])
    }

    function test_menu_profile_then_close_and_reopen() {
        make()
        App.profile_menu_open = true
        settle()
        click(findChild(hosted("ProfileMenu"), "profile_entry"))
        App.profile_menu_open = false
        settle()
        const dialog = hosted("ProfileDialog")
        verify(dialog !== null)
        compare(findChild(dialog, "name_line").text, "Ann")
        // The dialog's own flag: closing it takes no handler.
        click(findChild(dialog, "close_button"))
        settle()
        compare(App.profile_dialog_open, false)
        compare(hosted("ProfileDialog"), null)
        App.profile_dialog_open = true
        settle()
        verify(findChild(hosted("ProfileDialog"), "key_scope").activeFocus)
        keyClick(Qt.Key_Escape)
        settle()
        compare(hosted("ProfileDialog"), null)
        compare(App.calls().map(c => c.name), ["close_profile_menu"])
    }
}

import QtQuick
import QtQuick.Layouts
import QtTest
import Talvex
import TalvexTesting
import Talvex.onboarding

// What the root window and the shared parts report to the platform's accessibility interface,
// read through QAccessible.
TestCase {
    id: test_case
    name: "Accessibility"
    when: windowShown

    Component {
        id: window_component
        AppWindow { visible: true }
    }

    Component {
        id: parts_component
        Item {
            width: 600
            height: 400
            ColumnLayout {
                width: 600
                PrimaryButton { objectName: "primary"; text: "Unlock" }
                AccentButton { objectName: "accent"; text: "Restart now" }
                UnlockErrorText { objectName: "error_line" }
            }
            DialogFrame {
                objectName: "frame"
                DialogTitle { objectName: "dialog_title"; text: "Your invite" }
                DialogMessage { objectName: "dialog_message"; text: "Share this link." }
                DialogButtonRow {
                    DialogButton { objectName: "dialog_button"; text: "Done"; variant: "accent" }
                }
            }
        }
    }

    property var win: null

    function init() {
        App.reset()
        App.custom_title_bar = true
        App.toast_text = "Copied"
        App.message_banner_peer = "aa"
        App.message_banner_name = "Ann"
        App.message_banner_preview = "hello there"
        App.onboarding_error = "wrong passphrase"
        win = createTemporaryObject(window_component, test_case)
        tryVerify(() => win.visible)
        wait(0)
        wait(0)
    }

    function test_root_elements_data() {
        return [
            { tag: "strip logo", name: "strip_logo", role: "image", label: "" },
            { tag: "strip title", name: "strip_title", role: "text", label: "Talvex" },
            { tag: "close icon", name: "close_icon", role: "image", label: "" },
            { tag: "toast text", name: "toast_text", role: "text", label: "Copied" },
            { tag: "notice sender", name: "notice_name", role: "text", label: "Ann" },
            { tag: "notice preview", name: "notice_preview", role: "text", label: "hello there" },
            { tag: "strip", name: "title_strip", role: "none", label: "" },
            { tag: "drag area", name: "strip_drag_area", role: "none", label: "" },
            { tag: "minimize button", name: "minimize_button", role: "none", label: "" },
            { tag: "maximize button", name: "maximize_button", role: "none", label: "" },
            { tag: "close button", name: "close_button", role: "none", label: "" },
            { tag: "content area", name: "content_area", role: "none", label: "" },
            { tag: "resize zones", name: "resize_handles", role: "none", label: "" },
            { tag: "top zone", name: "resize_top", role: "none", label: "" },
            { tag: "corner zone", name: "resize_bottom_left", role: "none", label: "" },
            { tag: "toast", name: "toast", role: "none", label: "" },
            { tag: "notice card", name: "notice_card", role: "none", label: "" },
            { tag: "notice area", name: "notice_area", role: "none", label: "" },
        ]
    }

    function test_root_elements(data) {
        const item = findChild(win.contentItem, data.name)
        verify(item !== null, data.name)
        compare(Probe.role(item), data.role)
        compare(Probe.name(item), data.label)
    }

    function test_labels_follow_their_texts() {
        const toast = findChild(win.contentItem, "toast_text")
        App.toast_text = "Clipboard busy — try again"
        compare(Probe.name(toast), "Clipboard busy — try again")
        App.message_banner_name = "Bob"
        compare(Probe.name(findChild(win.contentItem, "notice_name")), "Bob")
    }

    function test_shared_parts_data() {
        return [
            { tag: "primary fill", owner: "primary", name: "fill", role: "none", label: "" },
            { tag: "primary touch", owner: "primary", name: "touch", role: "none", label: "" },
            { tag: "primary ring", owner: "primary", name: "focus_ring", role: "none", label: "" },
            { tag: "primary focus", owner: "primary", name: "focus_scope", role: "none", label: "" },
            { tag: "primary itself", owner: "primary", name: "", role: "button", label: "Unlock" },
            { tag: "accent itself", owner: "accent", name: "", role: "button", label: "Restart now" },
            { tag: "error line", owner: "error_line", name: "", role: "text", label: "wrong passphrase" },
            { tag: "frame", owner: "frame", name: "", role: "none", label: "" },
            { tag: "frame backdrop area", owner: "frame", name: "backdrop_area", role: "none", label: "" },
            { tag: "frame key scope", owner: "frame", name: "key_scope", role: "none", label: "" },
            { tag: "frame card", owner: "frame", name: "dialog_card", role: "none", label: "" },
            { tag: "frame card area", owner: "frame", name: "card_area", role: "none", label: "" },
            { tag: "dialog title", owner: "frame", name: "dialog_title", role: "text", label: "Your invite" },
            { tag: "dialog message", owner: "frame", name: "dialog_message", role: "text", label: "Share this link." },
            { tag: "dialog button", owner: "frame", name: "dialog_button", role: "button", label: "Done" },
        ]
    }

    // A filled button and a dialog button are push buttons, and pressing one clicks it once
    // (that a label is no node of its own the screens' table shows); a disabled dialog button
    // lists the action, and pressing it does nothing, as a click does nothing.
    function test_buttons_press_once_data() {
        return [
            { tag: "primary", name: "primary", enabled: true, clicks: 1 },
            { tag: "accent", name: "accent", enabled: true, clicks: 1 },
            { tag: "dialog button", name: "dialog_button", enabled: true, clicks: 1 },
            { tag: "dialog button, disabled", name: "dialog_button", enabled: false, clicks: 0 },
        ]
    }

    function test_buttons_press_once(data) {
        const parts = createTemporaryObject(parts_component, test_case)
        const button = findChild(parts, data.name)
        button.enabled = data.enabled
        compare(Probe.actions(button), ["Press"])
        let clicks = 0
        const count = () => { clicks += 1 }
        button.clicked.connect(count)
        verify(Probe.press(button))
        button.clicked.disconnect(count)
        compare(clicks, data.clicks)
    }

    function test_shared_parts(data) {
        const parts = createTemporaryObject(parts_component, test_case)
        const owner = findChild(parts, data.owner)
        verify(owner !== null)
        const item = data.name === "" ? owner : findChild(owner, data.name)
        verify(item !== null, data.name)
        compare(Probe.role(item), data.role)
        compare(Probe.name(item), data.label)
    }
}

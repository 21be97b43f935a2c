import QtQuick
import QtQuick.Templates as T
import Talvex

// The program's only window. Five layers, later ones above: title strip, content area with the
// six screen slots, resize zones, toast, message notice. Everything the controller sets or reads
// lives in App; this file keeps only what the window draws. The window type comes from the
// templates rather than the style, so that the style's types load after the first frame.
T.ApplicationWindow {
    id: root
    objectName: "app_window"

    title: "Talvex"
    flags: Qt.Window | Qt.FramelessWindowHint
    color: Theme.window
    width: 920
    height: 720
    minimumWidth: 720
    minimumHeight: 480
    // The family list is the application font's: Inter, then the colour emoji font.
    font.pixelSize: Theme.font_body

    // Safe-area insets and the on-screen keyboard: none on the desktop.
    readonly property real inset_left: 0
    readonly property real inset_right: 0
    readonly property real inset_top: 0
    readonly property real inset_bottom: 0
    readonly property real keyboard_height: 0

    readonly property real strip_height: App.custom_title_bar ? Theme.title_strip_height : 0

    Binding {
        target: App
        property: "content_width"
        value: root.width - root.inset_left - root.inset_right
    }
    Binding {
        target: App
        property: "content_height"
        value: root.height - root.strip_height - root.inset_top - Math.max(root.inset_bottom, root.keyboard_height)
    }

    // The slots follow their conditions once per turn of the event loop, so a condition that
    // flips and flips back within one turn keeps the instance it has.
    property int shown_screen: App.screen
    // The screen kept on show while the main screen is built over frames; -1 when none is.
    property int held_screen: -1
    property bool resize_handles_condition: App.custom_title_bar && !App.window_maximized

    function settle_slots() {
        // The held screen first: the screen shown before the main screen stays while the main
        // screen is built, and one held before is not shown again as it was left (a passphrase
        // typed into it would still be there).
        held_screen = App.screen === AppScreen.Main && shown_screen !== AppScreen.Main ? shown_screen : -1
        // The controller emptied the passphrase as it handed over; keys that reached the field
        // since then must not leave a copy behind, and the held screen takes no more from here.
        if (held_screen !== -1)
            App.passphrase_input = ""
        shown_screen = App.screen
        resize_handles_condition = App.custom_title_bar && !App.window_maximized
    }
    // From here on the slots follow the settled values, not the live ones.
    Component.onCompleted: settle_slots()
    Connections {
        target: App
        // Qt 6.4's linter cannot tell that Qt.callLater is a method.
        // qmllint disable type
        function onScreenChanged() { Qt.callLater(root.settle_slots) }
        function onCustom_title_barChanged() { Qt.callLater(root.settle_slots) }
        function onWindow_maximizedChanged() { Qt.callLater(root.settle_slots) }
        // qmllint enable type
    }

    // Layer 1.
    TitleStrip {
        id: strip
        width: root.width
        strip_height: root.strip_height
    }

    // Layer 2.
    Rectangle {
        id: content_area
        objectName: "content_area"
        x: root.inset_left
        y: root.inset_top + root.strip_height
        width: App.content_width
        height: App.content_height
        color: Theme.window

        // By file rather than by type: a screen's file, and every type it uses, is loaded only
        // when the screen is first shown, not before the first frame.
        ScreenSlot { objectName: "screen_slot_0"; number: AppScreen.Welcome; shown: root.shown_screen; held: root.held_screen; source: "onboarding/WelcomeScreen.qml" }
        ScreenSlot { objectName: "screen_slot_1"; number: AppScreen.SaveBackupPhrase; shown: root.shown_screen; held: root.held_screen; source: "onboarding/SaveBackupPhraseScreen.qml" }
        ScreenSlot { objectName: "screen_slot_2"; number: AppScreen.SetPassphrase; shown: root.shown_screen; held: root.held_screen; source: "onboarding/SetPassphraseScreen.qml" }
        ScreenSlot { objectName: "screen_slot_3"; number: AppScreen.Restore; shown: root.shown_screen; held: root.held_screen; source: "onboarding/RestoreScreen.qml" }
        ScreenSlot { objectName: "screen_slot_4"; number: AppScreen.Unlock; shown: root.shown_screen; held: root.held_screen; source: "onboarding/UnlockScreen.qml" }
        ScreenSlot {
            objectName: "screen_slot_5"
            number: AppScreen.Main
            shown: root.shown_screen
            source: "main/MainScreen.qml"
            // The one screen whose creation takes longer than a frame.
            built_over_frames: true
            onSettledChanged: if (settled && root.shown_screen === AppScreen.Main) root.held_screen = -1
        }
        ScreenSlot { objectName: "screen_slot_6"; number: AppScreen.StoreProblem; shown: root.shown_screen; held: root.held_screen; source: "onboarding/StoreProblemScreen.qml" }
    }

    // Layer 3: slot 6.
    Loader {
        id: resize_slot
        objectName: "resize_slot"
        anchors.fill: parent
        active: root.resize_handles_condition
        // The component reads the window by id; Qt 6.4 cannot bind a component to its
        // context when a loader creates it, so the linter is told instead.
        sourceComponent: Component {
            WindowResizeHandles {
                window_width: root.width // qmllint disable unqualified
                window_height: root.height // qmllint disable unqualified
            }
        }
    }

    // Layers 4 and 5: each exists only while it is shown, so the first frame builds neither.
    // The loaders have no size of their own: the overlays place and size themselves.
    Loader {
        objectName: "toast_slot"
        active: App.toast_text !== ""
        sourceComponent: Component {
            Toast {
                window_width: root.width // qmllint disable unqualified
                window_height: root.height // qmllint disable unqualified
            }
        }
    }
    Loader {
        objectName: "notice_slot"
        active: App.message_banner_peer !== ""
        sourceComponent: Component {
            MessageNotice {
                window_width: root.width // qmllint disable unqualified
            }
        }
    }
}

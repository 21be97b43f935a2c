import QtQuick
import QtTest
import Talvex
import TalvexTesting
import Talvex.onboarding

// Every passphrase field, after typing: assistive technology finds a text input with its name
// and the password state, and none of what was typed.
Item {
    id: scene
    width: 1000
    height: 800

    Component { id: set_passphrase; SetPassphraseScreen {} }
    Component { id: restore; RestoreScreen {} }
    Component { id: unlock; UnlockScreen {} }

    ScreenTestCase {
        name: "PassphraseSecrecy"

        function test_typed_passphrase_stays_out_of_reach_data() {
            return [
                { tag: "set passphrase", screen: set_passphrase, field: "passphrase_field" },
                { tag: "set passphrase, repeat", screen: set_passphrase, field: "repeat_field" },
                { tag: "restore", screen: restore, field: "passphrase_field" },
                { tag: "unlock", screen: unlock, field: "passphrase_field" },
            ]
        }

        function test_typed_passphrase_stays_out_of_reach(data) {
            open(data.screen)
            const field = find(data.field)
            const name_before = Probe.name(field)
            field.forceActiveFocus()
            keyClick("q")
            keyClick("x")
            keyClick("7")
            keyClick("z")
            compare(field.text, "qx7z")
            compare(Probe.role(field), "text input")
            verify(Probe.password(field))
            compare(Probe.name(field), name_before)
            compare(Probe.readable_texts(field), [])
            verify(Probe.name(field).indexOf("q") < 0)
        }
    }
}

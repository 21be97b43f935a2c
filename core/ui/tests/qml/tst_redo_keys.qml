import QtQuick
import QtTest
import Talvex
import Talvex.backup
import Talvex.friends
import Talvex.main
import Talvex.names
import Talvex.onboarding

// Every text field that undoes with Ctrl+Z redoes with Ctrl+Y and with Ctrl+Shift+Z, whatever
// the platform's own redo key (X11's is Ctrl+Shift+Z alone).
TestCase {
    id: test_case
    name: "RedoKeys"
    when: windowShown
    width: 1000
    height: 700
    visible: true

    Item {
        id: stage
        width: App.content_width
        height: App.content_height
    }

    Component { id: composer; Composer { width: 700; send_button_position: Qt.point(0, 0) } }
    Component { id: add_friend; AddFriendDialog {} }
    Component { id: rename_friend; RenameFriendDialog {} }
    Component { id: nickname; NicknameDialog {} }
    Component { id: username; UsernameDialog {} }
    Component { id: restore; RestoreScreen {} }
    Component { id: unlock; UnlockScreen {} }
    Component { id: set_passphrase; SetPassphraseScreen {} }
    Component { id: reveal_phrase; RevealPhrasePrompt {} }

    readonly property var fields: [
        { tag: "composer", component: composer, field: "composer_input",
          setup: () => { App.fill_model("contacts", [{ endpoint_id: "id-Ann", name: "Ann" }]); App.selected_contact = 0 } },
        { tag: "add friend", component: add_friend, field: "id_field" },
        { tag: "rename friend", component: rename_friend, field: "label_field" },
        { tag: "nickname", component: nickname, field: "nickname_field" },
        { tag: "username", component: username, field: "username_field" },
        { tag: "restore words", component: restore, field: "phrase_input" },
        { tag: "restore passphrase", component: restore, field: "passphrase_field" },
        { tag: "unlock passphrase", component: unlock, field: "passphrase_field" },
        { tag: "new passphrase", component: set_passphrase, field: "passphrase_field" },
        { tag: "repeated passphrase", component: set_passphrase, field: "repeat_field" },
        { tag: "reveal phrase passphrase", component: reveal_phrase, field: "passphrase_field" },
    ]

    readonly property var redo_keys: [
        { name: "Ctrl+Y", key: Qt.Key_Y, modifiers: Qt.ControlModifier },
        { name: "Ctrl+Shift+Z", key: Qt.Key_Z, modifiers: Qt.ControlModifier | Qt.ShiftModifier },
    ]

    function open(row) {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        if (row.setup)
            row.setup()
        const subject = createTemporaryObject(row.component, stage)
        verify(subject !== null)
        if (subject.start_up)
            subject.start_up()
        const input = findChild(subject, row.field)
        verify(input !== null, "no field " + row.field)
        input.forceActiveFocus()
        verify(input.activeFocus)
        return input
    }

    function test_redo_after_undo_data() {
        const rows = []
        for (const f of fields) {
            for (const r of redo_keys)
                rows.push(Object.assign({}, f, { tag: f.tag + ", " + r.name, redo: r }))
        }
        return rows
    }

    function test_redo_after_undo(data) {
        const input = open(data)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        keyClick(Qt.Key_C)
        compare(input.text, "abc")
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        compare(input.text, "")
        keyClick(data.redo.key, data.redo.modifiers)
        compare(input.text, "abc")
    }
}

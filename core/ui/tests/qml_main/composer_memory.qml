import QtQuick
import QtTest
import Talvex
import TalvexTesting

// Big pastes into the composer, each cleared with Ctrl+A and BackSpace, sent or replaced: the
// memory they took is given back, so the third leaves the process where the first left it. Run
// only with the default renderer under a real X server (ui_composer_memory_default_renderer):
// its drawing buffers are what a long text left behind, and the software renderer keeps none,
// so in the offscreen suite nothing would grow whether or not they went.
MainFixture {
    id: fixture
    name: "ComposerMemory"

    TextEdit { id: clipboard_source; visible: false }

    SignalSpy { id: layering; signalName: "layered_changed" }
    SignalSpy { id: giving_back; signalName: "given_back" }
    FrameProbe { id: frames }

    function words(length) {
        const words = ["hello", "there", "about", "the", "build", "tomorrow", "meeting", "later",
                       "ok", "thanks", "really", "nice", "bubble", "alignment", "wrap"]
        let out = ""
        for (let i = 0; out.length < length; ++i)
            out += words[i % words.length] + (i % 13 === 12 ? "\n" : " ")
        return out.substring(0, length)
    }

    function test_pasted_and_cleared_drafts_give_their_memory_back_data() {
        // Cleared by the keys; by the controller once it is sent; replaced by another
        // conversation's draft.
        return [
            { tag: "lines of words, cleared", text: words(70000), left: "" },
            { tag: "one word, cleared", text: "x".repeat(70000), left: "" },
            { tag: "lines of words, sent", text: words(70000), left: "", by_controller: true },
            { tag: "lines of words, another chat's draft", text: words(70000), left: "see you", by_controller: true },
        ]
    }

    function test_pasted_and_cleared_drafts_give_their_memory_back(data) {
        make({ selected: 0, contacts: [contact("Ann")] })
        const input = find("composer_input")
        layering.target = find("composer_document")
        giving_back.target = find("composer_document")
        clipboard_source.text = data.text
        clipboard_source.selectAll()
        clipboard_source.copy()
        clipboard_source.text = ""
        input.forceActiveFocus()
        const after_round = []
        let pasted = 0
        for (let round = 0; round < 3; ++round) {
            // In place of what the field holds.
            frames.start(input)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(input.length, data.text.length)
            // On screen, so that the drawing buffers hold it.
            tryVerify(() => frames.drawn())
            pasted = Memory.resident_mib()
            layering.clear()
            giving_back.clear()
            if (data.by_controller) {
                App.draft_text = data.left
            } else {
                keyClick(Qt.Key_A, Qt.ControlModifier)
                keyClick(Qt.Key_Backspace)
            }
            compare(input.text, data.left)
            compare(App.draft_text, data.left)
            // The layer dropped, drawn again, and what the scene graph let go of given back.
            tryCompare(giving_back, "count", 1)
            compare(layering.count, 2)
            after_round.push(Memory.resident_mib())
        }
        const figures = "resident set after each clear " + after_round.map(m => m.toFixed(1)).join(", ")
                        + " MiB, " + pasted.toFixed(1) + " MiB with the third paste"
        console.log(figures)
        verify(after_round[2] - after_round[0] < 8, figures)
        // Undo has no history beyond the draft in hand.
        verify(!input.canUndo)
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        compare(input.text, data.left)
    }
}

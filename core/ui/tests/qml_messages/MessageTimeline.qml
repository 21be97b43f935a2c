import QtQuick
import Talvex

// Merges the writes of the message actions' root flags with the recorded callbacks into one
// timeline, oldest first: "call name(args)" or "set name=value". With `scramble_on_close` the
// message the menu was opened for changes as soon as a menu or the dialog clears its flag, so
// a hand-over that read it after closing would carry the wrong values.
Item {
    id: timeline

    property var writes: []
    property bool scramble_on_close: false

    function note(name, value) {
        writes = writes.concat([{ at: App.calls().length, text: "set " + name + "=" + value }])
    }

    function clear() {
        writes = []
        App.clear_calls()
    }

    function scramble() {
        if (!scramble_on_close)
            return
        App.message_menu_text = "scrambled"
        App.delete_target_id = "999"
        App.delete_target_msg_id = "998"
    }

    function entries() {
        const calls = App.calls()
        const out = []
        let w = 0
        for (let i = 0; i <= calls.length; ++i) {
            while (w < writes.length && writes[w].at === i)
                out.push(writes[w++].text)
            if (i < calls.length)
                out.push("call " + calls[i].name + "(" + calls[i].args.join(",") + ")")
        }
        return out
    }

    Connections {
        target: App
        function onMessage_menu_openChanged() {
            timeline.note("message_menu_open", App.message_menu_open)
            if (!App.message_menu_open)
                timeline.scramble()
        }
        function onSend_menu_openChanged() { timeline.note("send_menu_open", App.send_menu_open) }
        function onDelete_message_openChanged() { timeline.note("delete_message_open", App.delete_message_open) }
    }
}

import QtQuick
import Talvex

// Watches the root flags and names that the friend menus write and merges those writes with
// the recorded callbacks into one timeline, oldest first: "call name(args)" or "set name=value".
// With `scramble_on_close` the snapshot of the contact row changes as soon as the row menu
// clears its flag, so hand-overs that read it later would carry the wrong values.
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
        function onContact_menu_openChanged() { timeline.note("contact_menu_open", App.contact_menu_open) }
        function onChat_menu_openChanged() {
            timeline.note("chat_menu_open", App.chat_menu_open)
            if (!App.chat_menu_open && timeline.scramble_on_close) {
                App.chat_menu_peer = "id-scrambled"
                App.chat_menu_name = "Scrambled"
                App.chat_menu_muted = !App.chat_menu_muted
            }
        }
        function onContact_profile_openChanged() { timeline.note("contact_profile_open", App.contact_profile_open) }
        function onRemove_friend_nameChanged() { timeline.note("remove_friend_name", App.remove_friend_name) }
        function onRemove_friend_openChanged() { timeline.note("remove_friend_open", App.remove_friend_open) }
    }
}

import QtQuick

// Holds Tab and Shift+Tab inside `scope` while the keyboard focus is there, as a modal overlay
// must: they go round the scope's own Tab stops and stay on `home` when it has none. `home` is
// where the focus lies when the overlay opens; it shows no focus, so it is no stop itself.
Item {
    id: cycle

    required property Item scope
    required property Item home

    readonly property bool holds_focus: contains(Window.activeFocusItem)

    function contains(item) {
        for (let p = item; p; p = p.parent) {
            if (p === scope)
                return true
        }
        return false
    }

    // The scope's Tab stops in focus-chain order.
    function stops() {
        const found = []
        for (let item = home.nextItemInFocusChain(true);
             item && item !== home && contains(item) && found.indexOf(item) < 0;
             item = item.nextItemInFocusChain(true))
            found.push(item)
        return found
    }

    function move(forward) {
        const all = stops()
        if (all.length === 0) {
            home.forceActiveFocus()
            return
        }
        const at = all.indexOf(Window.activeFocusItem)
        const next = at < 0 ? (forward ? 0 : all.length - 1)
                            : (at + (forward ? 1 : all.length - 1)) % all.length
        all[next].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    Shortcut {
        sequences: ["Tab"]
        enabled: cycle.holds_focus
        onActivated: cycle.move(true)
    }
    Shortcut {
        sequences: ["Backtab", "Shift+Tab"]
        enabled: cycle.holds_focus
        onActivated: cycle.move(false)
    }
}

import QtQuick

// Hosts one dialog, menu or panel of the main screen while `condition` holds. The main screen
// names the overlay's type in the host's `sourceComponent` (`Component { AboutDialog {} }`),
// so the type is known when the QML is compiled and a missing or misspelt one fails to load
// instead of leaving the host silently empty. Nothing is created before the first opening.
// The host sets no geometry: the child places itself. Right after creating it the host runs
// the child's start-up step (`run_init_handlers()` or the dialog frame's `start_up()`), or
// else gives the child the keyboard focus.
//
// When the overlay closes while it holds the keyboard focus, the focus goes back to where it
// was when the overlay opened: the element of the overlay beneath, or of the main screen, that
// had it. Where that element is gone too, the overlay that held it hands on its own record.
MainSite {
    id: host

    x: 0
    y: 0

    // Where the keyboard focus was when the overlay opened, and the host of the overlay that
    // held it then (null: no overlay held it).
    property Item focus_before: null
    property Item host_before: null
    readonly property bool is_overlay_host: true

    function host_of(item) {
        for (let p = item; p; p = p.parent) {
            if (p !== host && p["is_overlay_host"] === true)
                return p
        }
        return null
    }

    // An element of a closed overlay may outlive it for a moment, out of the window.
    function in_window(item) {
        for (let p = item; p; p = p.parent) {
            if (p === host.Window.contentItem)
                return true
        }
        return false
    }

    // The element that gets the focus back: this host's record, or where it is gone, the
    // record of the host that held the focus before (a few steps at most: hosts reopened in
    // between may point back at each other).
    function focus_to_restore() {
        let h = host
        for (let step = 0; h && step < 32; ++step, h = h["host_before"] as Item) {
            const before = h["focus_before"] as Item
            if (before && in_window(before))
                return before
        }
        return null
    }

    onLoaded: {
        focus_before = Window.activeFocusItem
        host_before = host_of(focus_before)
        // Looked up by name: each overlay type has its own start-up step, or none.
        const child = item
        if (typeof child["run_init_handlers"] === "function")
            child["run_init_handlers"]()
        else if (typeof child["start_up"] === "function")
            child["start_up"]()
        else
            (child as Item).forceActiveFocus()
    }

    // The closing overlay leaves the focus on this host (the focus scope that held it).
    onItemChanged: {
        if (item || !activeFocus)
            return
        const target = focus_to_restore()
        if (target)
            target.forceActiveFocus()
        focus_before = null
        host_before = null
    }
}

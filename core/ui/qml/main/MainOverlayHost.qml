import QtQuick

// Hosts one dialog, menu or panel of the main screen while `condition` holds. The main screen
// names the overlay's type in the host's `sourceComponent` (`Component { AboutDialog {} }`),
// so the type is known when the QML is compiled and a missing or misspelt one fails to load
// instead of leaving the host silently empty. Nothing is created before the first opening.
// The host sets no geometry: the child places itself. Right after creating it the host runs
// the child's start-up step (`run_init_handlers()` or the dialog frame's `start_up()`), or
// else gives the child the keyboard focus.
MainSite {
    x: 0
    y: 0

    onLoaded: {
        // Looked up by name: each overlay type has its own start-up step, or none.
        const child = item
        if (typeof child["run_init_handlers"] === "function")
            child["run_init_handlers"]()
        else if (typeof child["start_up"] === "function")
            child["start_up"]()
        else
            (child as Item).forceActiveFocus()
    }
}

import QtQuick
import Talvex

// Hosts one dialog, menu or panel of the main screen by its type name while `condition`
// holds. The type is looked up in the module the first time the condition holds: a component
// whose file is not in the module yet leaves the host empty, and it appears once its file is
// added to qml/, with no change here. The host sets no geometry: the child places itself.
// Right after creating it the host runs the child's start-up step (`run_init_handlers()` or
// the dialog frame's `start_up()`), or else gives the child the keyboard focus.
MainSite {
    id: host

    property string component_name
    property Component found: null
    property bool looked_up: false

    function look_up() {
        looked_up = true
        try {
            found = Qt.createQmlObject("import QtQml\nimport Talvex\nComponent { " + component_name + " {} }",
                                       host, "overlay_" + component_name)
        } catch (e) {
            found = null
            const errors = e.qmlErrors || []
            const absent = errors.length > 0
                && errors.every(err => String(err.message).indexOf(component_name + " is not a type") >= 0)
            if (!absent)
                console.warn(component_name + ": " + errors.map(err => err.message).join("; "))
        }
    }

    x: 0
    y: 0
    active: held && found !== null
    sourceComponent: found
    onHeldChanged: if (held && !looked_up) look_up()

    onLoaded: {
        if (typeof item.run_init_handlers === "function")
            item.run_init_handlers()
        else if (typeof item.start_up === "function")
            item.start_up()
        else
            item.forceActiveFocus()
    }
}

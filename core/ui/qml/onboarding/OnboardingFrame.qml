import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Talvex

// The frame of the first-run and account screens: the page colour, a scroll view and in it one
// column with the screen's padding on every side. The content is exactly as wide as the visible
// area, so nothing scrolls sideways. It is as high as the visible area too unless the column
// needs more; then the screen scrolls vertically, so that a window too short for the column
// still lets the user reach its button.
Rectangle {
    id: frame
    objectName: "background"

    // Spare height: shared above and below the column (centred) or left below it.
    property bool centred: false
    // The column takes the whole height, so that a stretching cell takes the spare room.
    property bool fill: false
    property alias spacing: column.spacing
    default property alias cells: column.data

    readonly property real margin: App.force_mobile ? Theme.spacing_xlarge : 2 * Theme.spacing_xlarge
    readonly property alias scroll_view: scroll_view
    readonly property alias flickable: flickable
    readonly property alias column: column

    width: App.content_width
    height: App.content_height
    color: Theme.window

    FrameScrollView {
        id: scroll_view
        objectName: "scroll_view"
        anchors.fill: parent
        clip: true
        T.ScrollBar.horizontal.policy: T.ScrollBar.AlwaysOff
        // Shown while there is something to scroll, so that the user sees that there is more.
        T.ScrollBar.vertical.policy: frame.overflows ? T.ScrollBar.AlwaysOn : T.ScrollBar.AsNeeded

        Flickable {
            id: flickable
            objectName: "flickable"
            contentWidth: width
            contentHeight: Math.max(height, column.implicitHeight + 2 * frame.margin)
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            // Qt 6.4's linter cannot tell that Qt.callLater is a method.
            // qmllint disable type
            onHeightChanged: Qt.callLater(frame.check_overflow)
            onContentHeightChanged: Qt.callLater(frame.check_overflow)
            // qmllint enable type

            ColumnLayout {
                id: column
                objectName: "column"
                x: frame.margin
                y: frame.centred ? (flickable.contentHeight - height) / 2 : frame.margin
                width: flickable.width - 2 * frame.margin
                height: frame.fill ? flickable.contentHeight - 2 * frame.margin : implicitHeight
                spacing: Theme.spacing_medium
            }
        }
    }

    // Whether the column needs more than the visible height. Checked once the sizes have settled:
    // while a new screen is being built they pass through values that would flash the bar up.
    property bool overflows: false
    function check_overflow() {
        overflows = flickable.contentHeight > flickable.height
    }

    // Tab may move the focus to a field or button below the visible part of a short window.
    function reveal(item) {
        if (!item || flickable.contentHeight <= flickable.height)
            return
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        const bottom = top + item.height
        if (top < flickable.contentY)
            flickable.contentY = Math.max(0, top - frame.margin)
        else if (bottom > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(flickable.contentHeight - flickable.height, bottom + frame.margin - flickable.height)
    }
    Connections {
        target: frame.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            const item = frame.Window.activeFocusItem
            let up = item
            while (up && up !== column)
                up = up.parent
            if (up)
                frame.reveal(item)
        }
    }
}

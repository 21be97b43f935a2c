import QtQuick
import QtQuick.Controls.Basic
import Talvex

// The modal frame of every dialog: a dimmed backdrop over the content area, a centred rounded
// card whose body scrolls when it does not fit, Escape and a click on the backdrop to close.
//
// A dialog sets `dialog_width` (or its other name `card_width`), binds `onDismiss` to its close
// action, and puts its content elements inside; they are stacked from the top of the body
// column, each as wide as the column. The host runs `start_up()` right after creating it.
//
// The dialog is modal: the backdrop takes every mouse button and the wheel, and while the
// keyboard focus is inside the frame Tab and Shift+Tab go round the frame's own controls.
Rectangle {
    id: frame
    objectName: "dialog_frame"

    property real dialog_width: 400
    property alias card_width: frame.dialog_width
    property real body_padding: Theme.spacing_xlarge
    property real body_spacing: Theme.spacing_medium
    // A dialog that must not be dismissed turns this off: Escape then goes on to the enclosing
    // items unhandled.
    property bool escape_closes: true
    // A dialog whose Return does its main action turns this on: Return while the frame's own
    // focus scope holds the focus, as it does after opening, then emits `accept`.
    property bool return_accepts: false
    default property alias content: body.data
    signal dismiss()
    signal accept()

    // The frame's start-up step: keyboard focus to the key scope, so Escape works at once.
    function start_up() {
        key_scope.forceActiveFocus()
    }

    readonly property real body_preferred_height: body.implicitHeight + 2 * body_padding

    x: 0
    y: 0
    width: App.content_width
    height: App.content_height
    color: Theme.scrim

    FocusCycle {
        scope: frame
        home: key_scope
    }

    OverlayBackdrop {
        objectName: "backdrop_area"
        anchors.fill: parent
        onLeft_clicked: frame.dismiss()
    }

    Item {
        id: key_scope
        objectName: "key_scope"
        anchors.fill: parent

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape && frame.escape_closes) {
                frame.dismiss()
                event.accepted = true
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && frame.return_accepts
                       && key_scope.activeFocus) {
                // Only its own: a control inside that passes Return on has its own answer or none.
                frame.accept()
                event.accepted = true
            } else {
                event.accepted = false
            }
        }

        // Without keyboard focus the scope takes a press outside the card for itself: the press
        // only brings focus back, and the next click on the backdrop closes.
        MouseArea {
            objectName: "refocus_area"
            anchors.fill: parent
            enabled: !key_scope.activeFocus
            acceptedButtons: Qt.AllButtons
            onPressed: key_scope.forceActiveFocus(Qt.MouseFocusReason)
            onWheel: (wheel) => { wheel.accepted = true }
        }

        Rectangle {
            id: card
            objectName: "dialog_card"
            width: Math.min(frame.dialog_width, frame.width - 2 * Theme.spacing_xlarge)
            height: Math.min(frame.body_preferred_height, frame.height - 2 * Theme.spacing_xlarge)
            x: (frame.width - width) / 2
            y: (frame.height - height) / 2
            color: Theme.surface
            radius: Theme.radius_large

            // Takes every press on the card's box that no control takes, the corners' too.
            MouseArea {
                objectName: "card_area"
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
            }

            // Everything inside the card is cut to its rounded inner outline.
            RoundedClip {
                objectName: "card_clip"
                anchors.fill: parent
                radius: card.radius
                border_width: 1

                Flickable {
                    id: scroller
                    objectName: "dialog_scroll"
                    anchors.fill: parent
                    interactive: false
                    boundsBehavior: Flickable.StopAtBounds
                    contentWidth: width
                    contentHeight: Math.max(height, frame.body_preferred_height)
                    ScrollBar.vertical: ContentScrollBar { corner_inset: card.radius }

                    WheelHandler {
                        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                        onWheel: (event) => {
                            const range = Math.max(0, scroller.contentHeight - scroller.height)
                            const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 40
                            scroller.contentY = Math.max(0, Math.min(range, scroller.contentY - step))
                        }
                    }

                    Column {
                        id: body
                        objectName: "dialog_body"
                        x: frame.body_padding
                        y: frame.body_padding
                        width: scroller.width - 2 * frame.body_padding
                        spacing: frame.body_spacing

                        // Every child takes the column's width.
                        onChildrenChanged: {
                            for (let i = 0; i < children.length; ++i) {
                                const child = children[i]
                                child.width = Qt.binding(() => body.width)
                            }
                        }
                    }
                }
            }

            // The 1 px border, drawn above the content so nothing covers it.
            Rectangle {
                anchors.fill: parent
                color: Theme.transparent
                radius: Theme.radius_large
                border.width: 1
                border.color: Theme.border
            }
        }
    }
}

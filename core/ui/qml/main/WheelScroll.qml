import QtQuick

// Scrolls a list that the pointer cannot drag by the wheel, within its ends.
WheelHandler {
    id: handler

    required property Flickable list

    target: null
    onWheel: (event) => {
        const list = handler.list
        const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 60
        const top = list.originY - list.topMargin
        const bottom = Math.max(top, list.originY + list.contentHeight + list.bottomMargin - list.height)
        list.contentY = Math.max(top, Math.min(bottom, list.contentY - dy))
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Talvex

// The open conversation's messages, oldest first, moved by the wheel and the scroll bar only.
ListView {
    id: message_list
    objectName: "message_list"

    clip: true
    interactive: false
    boundsBehavior: Flickable.StopAtBounds
    model: App.chat_messages
    // Bubbles that scroll out are kept and filled with the next row's data: a stream of
    // messages rebinds a few bubbles instead of creating new ones.
    reuseItems: true
    // No current row: the list would keep the first bubble alive and listed in the
    // accessibility tree wherever the view is.
    currentIndex: -1
    // A conversation shorter than the list sits at its bottom: the spacer above it is kept
    // up to date by hand, since rows laid out anew change the content height the spacer is
    // measured from.
    function update_spacer() {
        const spacer = Math.max(0, height - contentHeight)
        if (spacer !== topMargin)
            topMargin = spacer
    }
    onContentHeightChanged: update_spacer()
    onHeightChanged: update_spacer()
    Component.onCompleted: update_spacer()
    header: Item { width: 1; height: Theme.spacing }
    footer: Item { width: 1; height: Theme.spacing }
    Accessible.role: Accessible.List
    Accessible.name: "Messages"
    delegate: MessageBubble { conversation_width: ListView.view.width }
    ScrollBar.vertical: ContentScrollBar {}

    WheelScroll { list: message_list }
}

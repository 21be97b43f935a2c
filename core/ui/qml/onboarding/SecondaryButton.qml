import QtQuick
import QtQuick.Templates as T
import Talvex

// The grey push button of the first-run screens, drawn as the Basic style draws its Button (the
// text alone, centred), so that the screens shown first do not load the style.
T.Button {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    padding: Theme.basic_padding
    horizontalPadding: padding + Theme.spacing_tiny
    spacing: Theme.basic_padding

    // The style's label: centred in the content area, at most as large as that area. No ids
    // inside, so that the style's deferred creation of the content item stays deferred.
    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight

        Text {
            width: Math.min(implicitWidth, parent.width)
            height: Math.min(implicitHeight, parent.height)
            x: parent.width / 2 - width / 2
            y: parent.height / 2 - height / 2
            text: control.text
            font: control.font
            // The style's button text.
            color: Theme.basic_button_text
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    // The style's button, mid and highlight colours; pressed is the two blended half and half.
    background: Rectangle {
        implicitWidth: 100
        implicitHeight: Theme.basic_control_height
        visible: !control.flat || control.down || control.checked || control.highlighted
        color: control.down ? Theme.basic_button_pressed : Theme.basic_button
        border.color: Theme.basic_highlight
        border.width: control.visualFocus ? 2 : 0
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Talvex

// A single-line field that masks what is typed and keeps it out of the accessibility tree:
// `accessible_secret` gives it an accessible node that has the editable-text role, its name
// and the password state but no text or value (see talvex/ui/accessibility.hpp). The screen
// binds its text to a root property and writes the property back on every edit. Drawn as the
// Basic style draws its TextField, so that the unlock screen, shown first, does not load the style.
T.TextField {
    id: control

    readonly property bool accessible_secret: true

    implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                   || Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    padding: Theme.basic_padding
    leftPadding: padding + Theme.spacing_small

    // The style's text, highlight, highlighted-text and placeholder colours.
    color: Theme.basic_text
    selectionColor: Theme.basic_highlight
    selectedTextColor: Theme.basic_highlighted_text
    placeholderTextColor: Theme.basic_placeholder
    verticalAlignment: TextInput.AlignVCenter

    Layout.fillWidth: true
    Layout.minimumHeight: Theme.control_height_small
    echoMode: TextInput.Password
    Accessible.role: Accessible.EditableText
    Accessible.passwordEdit: true

    Text {
        id: placeholder
        x: control.leftPadding
        y: control.topPadding
        width: control.width - (control.leftPadding + control.rightPadding)
        height: control.height - (control.topPadding + control.bottomPadding)

        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        horizontalAlignment: control.effectiveHorizontalAlignment
        verticalAlignment: control.verticalAlignment
        visible: !control.length && !control.preeditText && (!control.activeFocus || control.horizontalAlignment !== Qt.AlignHCenter)
        elide: Text.ElideRight
        renderType: control.renderType
    }

    // The style's base, mid and highlight colours.
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: Theme.basic_control_height
        border.width: control.activeFocus ? 2 : 1
        color: Theme.basic_base
        border.color: control.activeFocus ? Theme.basic_highlight : Theme.basic_mid
    }
}

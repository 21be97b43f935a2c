import QtQuick
import Talvex

// The message field in its rounded box and the send button: Enter sends, Shift+Enter breaks
// the line, a right press on the send button opens the send options menu.
Rectangle {
    id: composer_bar
    objectName: "composer_bar"

    // Where the send button's top-left corner lies in the window, for the send options menu.
    required property point send_button_position
    // The box grows with its text from 44 px to at most 132 px, then the text scrolls.
    readonly property real text_height: composer_input.contentHeight
    readonly property real box_height: Math.min(Math.max(text_height + 2 * text_inset_y, 44), 132)
    readonly property point send_button_offset: Qt.point(composer_box.x + send_button.x, composer_box.y + send_button.y)
    readonly property alias field: composer_input
    readonly property real box_inset_x: Theme.spacing_large
    readonly property real box_inset_y: Theme.spacing
    readonly property real text_inset_x: Theme.spacing_medium
    readonly property real text_inset_y: Theme.spacing

    height: box_height + 2 * box_inset_y
    color: Theme.window

    Rectangle {
        id: composer_box
        objectName: "composer_box"
        x: composer_bar.box_inset_x
        y: composer_bar.box_inset_y
        width: composer_bar.width - 2 * composer_bar.box_inset_x
        height: composer_bar.box_height
        radius: Theme.radius_large
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        Flickable {
            id: composer_scroll
            objectName: "composer_scroll"
            x: composer_bar.text_inset_x
            y: composer_bar.text_inset_y
            width: send_button.x - 2 * composer_bar.text_inset_x
            height: composer_bar.box_height - 2 * composer_bar.text_inset_y
            clip: true
            interactive: false
            contentWidth: width
            contentHeight: composer_input.height
            // What a long draft drew is let go with the layer (ComposerDocument).
            layer.enabled: composer_document.layered

            function ensure_visible(r) {
                if (r.y < contentY)
                    contentY = r.y
                else if (r.y + r.height > contentY + height)
                    contentY = r.y + r.height - height
            }

            TextEdit {
                id: composer_input
                objectName: "composer_input"
                width: composer_scroll.width
                height: Math.max(composer_scroll.height, contentHeight)
                text: App.draft_text
                textFormat: TextEdit.PlainText
                enabled: App.selected_contact >= 0
                readOnly: false
                wrapMode: TextEdit.Wrap
                verticalAlignment: TextEdit.AlignVCenter
                color: Theme.text
                font.pixelSize: Theme.font_body
                selectByMouse: true
                selectionColor: Theme.accent
                selectedTextColor: Theme.white
                cursorDelegate: Rectangle { width: 1; color: Theme.text; visible: composer_input.cursorVisible } // qmllint disable unqualified
                Accessible.role: Accessible.EditableText
                Accessible.name: ""

                ComposerDocument {
                    id: composer_document
                    objectName: "composer_document"
                    document: composer_input.textDocument
                }

                // A text the controller put in (a saved draft, what was typed after a send once
                // the sent part is stored) is continued at its end.
                onTextChanged: {
                    if (text !== App.draft_text)
                        App.draft_text = text
                    else
                        cursorPosition = length
                }
                onCursorRectangleChanged: composer_scroll.ensure_visible(cursorRectangle)
                Keys.onPressed: (event) => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                            && !(event.modifiers & Qt.ShiftModifier)) {
                        App.send_message(false)
                        event.accepted = true
                    } else {
                        event.accepted = false
                    }
                }
            }
        }

        MainSite {
            id: placeholder_site
            objectName: "placeholder_site"
            condition: App.draft_text === ""
            sourceComponent: Component {
                ComposerPlaceholder {
                    conversation_width: composer_bar.width // qmllint disable unqualified
                    composer_text_height: composer_bar.text_height // qmllint disable unqualified
                }
            }
        }

        Rectangle {
            id: send_button
            objectName: "send_button"
            // 4 px from the box's end, 6 px above its foot.
            x: composer_box.width - width - Theme.spacing_small
            y: composer_box.height - height - 6
            width: Theme.icon_button_small
            height: Theme.icon_button_small
            radius: Theme.radius_round
            color: !send_touch.enabled ? Theme.transparent
                : send_touch.pressed ? Theme.accent_pressed
                : send_touch.containsMouse ? Theme.accent_hovered : Theme.accent
            Behavior on color { HoverColourAnimation {} }

            MainIcon {
                objectName: "send_icon"
                x: Theme.spacing
                y: Theme.spacing
                name: "paper_plane"
                size: Theme.icon_medium
                color: send_touch.enabled ? Theme.white : Theme.text_muted
            }
            MouseArea {
                id: send_touch
                objectName: "send_touch"
                width: send_button.width
                height: send_button.height
                enabled: App.selected_contact >= 0 && App.draft_text !== ""
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                Accessible.role: Accessible.Button
                Accessible.name: "Send message"
                Accessible.onPressAction: if (enabled) App.send_message(false)

                onClicked: (mouse) => {
                    if (mouse.button === Qt.LeftButton)
                        App.send_message(false)
                }
                onPressed: (mouse) => {
                    if (mouse.button !== Qt.RightButton)
                        return
                    if (App.selected_contact < 0 || App.draft_text === "")
                        return
                    const at = composer_bar.send_button_position
                    App.send_menu_x = at.x + mouse.x
                    App.send_menu_y = at.y + mouse.y
                    App.send_menu_open = true
                }
            }
        }
    }
}

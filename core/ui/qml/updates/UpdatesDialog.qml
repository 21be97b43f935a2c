import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// The running and latest known versions, the age of the last check, the release channel, a
// check by hand and, while an update is staged, the restart that applies it. Every value is
// the controller's; the dialog only shows them and passes the clicks on.
DialogFrame {
    id: dialog
    objectName: "updates_dialog"

    card_width: 460
    body_padding: Theme.spacing_xlarge
    body_spacing: Theme.spacing_medium
    onDismiss: App.close_updates()

    readonly property bool restart_shown: App.update_state === UpdateState.Ready || App.update_ready

    component Caption: Text {
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_caption
        color: Theme.text_secondary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component Value: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_body
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component Divider: Rectangle {
        height: 1
        color: Theme.border
    }

    // One choice of the release channel: selected while the controller's channel is its own.
    component ChannelSegment: PushArea {
        id: segment
        property string channel
        property string label
        readonly property bool selected: App.release_channel === channel

        Layout.preferredWidth: 100
        Layout.preferredHeight: Theme.control_height_small
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: App.set_update_channel(channel)
        Accessible.name: "Select " + channel + " update channel"

        Rectangle {
            objectName: "body"
            anchors.fill: parent
            radius: Theme.radius_small
            border.width: 1
            border.color: Theme.border
            color: segment.selected ? Theme.accent : segment.containsMouse ? Theme.hover_fill : Theme.surface

            Text {
                objectName: "label"
                width: implicitWidth
                height: implicitHeight
                x: (segment.width - width) / 2
                y: (Theme.control_height_small - height) / 2
                text: segment.label
                textFormat: Text.PlainText
                font.pixelSize: Theme.font_small
                font.weight: 600
                color: segment.selected ? Theme.white : Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    RowLayout {
        objectName: "header_row"
        spacing: Theme.spacing

        ProfileIcon {
            objectName: "header_icon"
            name: "download"
            size: Theme.icon_large
            Layout.alignment: Qt.AlignTop
        }

        Text {
            objectName: "title"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: "Updates"
            textFormat: Text.PlainText
            font.pixelSize: Theme.font_heading
            font.weight: 700
            color: Theme.text
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Divider { objectName: "top_divider" }

    RowLayout {
        objectName: "version_columns"
        spacing: Theme.spacing

        ColumnLayout {
            objectName: "current_version_column"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            spacing: Theme.spacing_tiny
            Caption { objectName: "current_version_caption"; text: "Current version"; Layout.fillWidth: true }
            Value {
                objectName: "current_version_value"
                text: App.current_version !== "" ? App.current_version : "unknown"
            }
        }

        ColumnLayout {
            objectName: "latest_known_column"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            spacing: Theme.spacing_tiny
            Caption { objectName: "latest_known_caption"; text: "Latest known"; Layout.fillWidth: true }
            Value {
                objectName: "latest_known_value"
                text: App.latest_version_label !== "" ? App.latest_version_label : "—"
                // Any text other than the running version stands out, older or newer.
                color: App.latest_version_label === "" || App.latest_version_label === App.current_version
                       ? Theme.text : Theme.accent_hovered
            }
        }
    }

    RowLayout {
        objectName: "last_checked_row"
        spacing: Theme.spacing

        ProfileIcon {
            objectName: "clock_icon"
            name: "clock"
            size: Theme.icon_small
            color: Theme.text_secondary
            Layout.alignment: Qt.AlignTop
        }

        Caption {
            objectName: "last_checked_text"
            Layout.fillWidth: true
            Layout.fillHeight: true
            verticalAlignment: Text.AlignVCenter
            text: "Last checked: " + (App.last_checked_label !== "" ? App.last_checked_label : "never")
        }
    }

    // What the last check by hand found when nothing failed ("nothing newer", no release
    // peer): a plain line here, while a failure is the notifications panel's alarm.
    Caption {
        objectName: "update_notice"
        Layout.fillWidth: true
        visible: App.update_notice !== ""
        wrapMode: Text.Wrap
        text: App.update_notice
    }

    Divider { objectName: "lower_divider" }

    Caption { objectName: "channel_caption"; text: "Release channel" }

    RowLayout {
        objectName: "channel_row"
        spacing: Theme.spacing
        height: Theme.control_height_small

        ChannelSegment { objectName: "stable_segment"; channel: "stable"; label: "Stable" }
        ChannelSegment { objectName: "beta_segment"; channel: "beta"; label: "Beta" }
        Item { objectName: "channel_row_filler"; Layout.fillWidth: true; Layout.fillHeight: true }
    }

    ColumnFiller { objectName: "column_filler" }

    DialogButtonRow {
        objectName: "button_row"
        height: Math.max(Theme.control_height_small, close_button.implicitHeight)

        leading: [
            PushArea {
                id: check_now
                objectName: "check_now_button"
                Layout.preferredWidth: App.force_mobile ? 110 : 130
                Layout.minimumWidth: Layout.preferredWidth
                Layout.maximumWidth: Layout.preferredWidth
                Layout.preferredHeight: Theme.control_height_small
                Layout.alignment: Qt.AlignTop
                enabled: !App.update_checking
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: App.check_for_updates()
                Accessible.name: "Check for updates now"

                Rectangle {
                    objectName: "body"
                    anchors.fill: parent
                    radius: Theme.radius_small
                    border.width: 1
                    border.color: Theme.border
                    color: !App.update_checking && check_now.containsMouse ? Theme.hover_fill : Theme.surface

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: Theme.spacing
                        anchors.rightMargin: Theme.spacing
                        spacing: Theme.spacing

                        ProfileIcon {
                            objectName: "refresh_icon"
                            name: "refresh"
                            size: Theme.icon_tiny
                            Layout.alignment: Qt.AlignTop
                        }

                        Text {
                            objectName: "label"
                            Layout.fillWidth: true
                            Layout.preferredHeight: Theme.control_height_small
                            text: App.update_checking ? "Checking…" : "Check now"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.font_small
                            font.weight: 600
                            color: Theme.text
                            verticalAlignment: Text.AlignVCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            },

            Loader {
                objectName: "restart_slot"
                active: dialog.restart_shown
                visible: active
                // The row keeps the button at its own width: shrunk, its label would be cut.
                Layout.minimumWidth: implicitWidth
                Layout.maximumWidth: implicitWidth
                Layout.alignment: Qt.AlignTop
                sourceComponent: RestartToApplyButton {}
            }
        ]

        Button {
            id: close_button
            objectName: "close_button"
            text: "Close"
            Layout.fillHeight: true
            Layout.minimumWidth: Math.max(Theme.control_height_small, implicitWidth)
            Layout.minimumHeight: Theme.control_height_small
            Accessible.role: Accessible.Button
            Accessible.name: text
            // The toolkit wires its own press action only while assistive technology is on.
            Accessible.onPressAction: clicked()
            onClicked: App.close_updates()
        }
    }
}

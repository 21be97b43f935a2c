import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// Everything that waits for the user in one card near the top-left corner of the main screen:
// unread conversations, the update's state, a disk almost full, the backup reminder and friend
// requests. It closes by Escape or a click outside the card; there is no close button. Every
// section follows the root properties; the actions are the rows' and banners' own.
MenuFrame {
    id: panel_root
    objectName: "notifications_panel"

    // Only the narrow layout lets the card shrink below its width, keeping 12 px on each side.
    readonly property real narrow_width: App.content_width - 2 * Theme.spacing_medium
    readonly property bool pending: App.notification_count > 0
    // The lists' rows: the root's, or none in a panel made ahead of its first opening.
    property bool with_rows: true
    readonly property var request_rows: with_rows ? App.contact_requests : null
    readonly property var unread_rows: with_rows ? App.unread_chats : null
    readonly property int unread_count: unread_rows ? unread_rows.count : 0

    panel_x: Theme.spacing_medium
    panel_y: Theme.header_height
    panel_width: App.force_mobile && narrow_width < Theme.panel_width ? narrow_width : Theme.panel_width
    panel_height: App.notification_count === 0 ? 132 : Math.min(Window.height - 96, 400)
    shadow_blur: 16
    shadow_offset: 6
    onDismiss: App.notifications_open = false

    ColumnLayout {
        objectName: "card_layout"
        x: Theme.spacing_medium
        y: Theme.spacing_medium
        width: panel_root.panel_width - 2 * Theme.spacing_medium
        height: panel_root.panel_height - 2 * Theme.spacing_medium
        spacing: Theme.spacing

        Item {
            id: header_row
            objectName: "header_row"
            Layout.fillWidth: true
            Layout.minimumHeight: header_layout.implicitHeight
            Layout.preferredHeight: header_layout.implicitHeight
            Layout.maximumHeight: header_layout.implicitHeight

            RowLayout {
                id: header_layout
                anchors.fill: parent
                spacing: Theme.spacing

                Text {
                    objectName: "title_text"
                    Layout.fillHeight: true
                    Layout.preferredWidth: implicitWidth
                    text: "Notifications"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.font_heading
                    font.weight: 700
                    color: Theme.text
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Notifications"
                }

                // A conditional cell: created while the count is positive.
                Repeater {
                    model: panel_root.pending ? 1 : 0
                    NotificationsPanelBadge {}
                }

                Item {
                    objectName: "header_spacer"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumWidth: 0
                }
            }
        }

        Repeater {
            model: App.notification_count === 0 ? 1 : 0
            AllCaughtUpView { panel_width: panel_root.panel_width } // qmllint disable unqualified
        }

        // Keeps its cell while hidden, so an empty card still gives it 50 px at the bottom.
        Item {
            objectName: "list_area"
            clip: true
            Layout.fillWidth: true
            Layout.minimumHeight: 50
            Layout.preferredHeight: 0
            Layout.fillHeight: panel_root.pending

            // The requests are the list's rows, made only near the view: a stranger can
            // ask many times over. What comes before them is the list's header.
            ListView {
                id: list_view
                objectName: "list_view"
                anchors.fill: parent
                visible: panel_root.pending
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                spacing: Theme.spacing
                cacheBuffer: 400
                model: panel_root.request_rows
                ScrollBar.vertical: ScrollBar {}

                // Entries packed from the top; spare height stays below the last.
                header: Item {
                    width: list_view.width // qmllint disable unqualified
                    height: list_column.height > 0 && list_view.count > 0 // qmllint disable unqualified
                            ? list_column.height + list_view.spacing : list_column.height

                    Column {
                        id: list_column
                        objectName: "list_column"
                        x: (list_view.width - width) / 2 // qmllint disable unqualified
                        width: panel_root.panel_width - 2 * Theme.spacing_medium // qmllint disable unqualified
                        spacing: Theme.spacing

                        Repeater {
                            model: panel_root.unread_count > 0 ? 1 : 0 // qmllint disable unqualified
                            MessagesHeader { panel_width: panel_root.panel_width } // qmllint disable unqualified
                        }

                        // The unread chats take their whole height in the list, but their
                        // own view only spans the part of it that is in sight, so rows are
                        // made only there (every row is 52 px, 8 px apart).
                        Item {
                            id: unread_site
                            objectName: "unread_site"
                            readonly property int rows: panel_root.unread_count // qmllint disable unqualified
                            readonly property real in_sight_top: Math.max(0, Math.min(
                                list_view.contentY - list_view.originY - list_column.y - y, // qmllint disable unqualified
                                height - unread_list.height))
                            width: list_column.width
                            height: rows > 0 ? rows * (52 + Theme.spacing) - Theme.spacing : 0
                            visible: rows > 0

                            ListView {
                                id: unread_list
                                objectName: "unread_list"
                                y: unread_site.in_sight_top
                                width: parent.width
                                height: Math.min(parent.height, list_view.height) // qmllint disable unqualified
                                interactive: false
                                spacing: Theme.spacing
                                cacheBuffer: 200
                                model: panel_root.unread_rows // qmllint disable unqualified
                                contentY: originY + unread_site.in_sight_top
                                delegate: UnreadChatRow {
                                    required property var model
                                    chat: model
                                    panel_width: panel_root.panel_width // qmllint disable unqualified
                                }
                            }
                        }

                        Repeater {
                            model: App.update_status !== "" ? 1 : 0
                            UpdateBlockedBanner { panel_width: panel_root.panel_width } // qmllint disable unqualified
                        }

                        Repeater {
                            model: (App.update_state === UpdateState.Ready || App.update_ready) && App.update_state !== UpdateState.Downloading
                                   && !App.update_snoozed && App.update_status === "" ? 1 : 0
                            UpdateReadyBanner { panel_width: panel_root.panel_width } // qmllint disable unqualified
                        }

                        Repeater {
                            model: App.update_state === UpdateState.Downloading && App.update_status === "" ? 1 : 0
                            UpdateDownloadingBanner { panel_width: panel_root.panel_width } // qmllint disable unqualified
                        }

                        Repeater {
                            model: App.room_low ? 1 : 0
                            RoomLowBanner { panel_width: panel_root.panel_width } // qmllint disable unqualified
                        }

                        Repeater {
                            model: App.writes_failing && !App.room_low ? 1 : 0
                            WritesFailingBanner { panel_width: panel_root.panel_width } // qmllint disable unqualified
                        }

                        Repeater {
                            model: App.backup_reminder ? 1 : 0
                            BackupReminderBanner { panel_width: panel_root.panel_width } // qmllint disable unqualified
                        }
                    }
                }

                delegate: ContactRequestBanner {
                    required property var model
                    x: (list_view.width - width) / 2 // qmllint disable unqualified
                    request: model
                    panel_width: panel_root.panel_width // qmllint disable unqualified
                }
            }
        }
    }
}

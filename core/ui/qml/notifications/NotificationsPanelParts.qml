import QtQuick

// The parts of the notifications panel, each a component of its own, for warm_up_main_screen
// once the main screen is settled: the first instance of a type links its compiled code and
// loads its fonts, which would otherwise all fall into the panel's first opening. Each part is
// made with the properties it requires and left without a window.
QtObject {
    readonly property list<Component> parts: [
        // The toolkit's button on its own: its first instance sets up the style's button.
        Component { BannerButton {} },
        Component { ContactRequestBanner { request: ({ endpoint_id: "", claimed_name: "" }) } },
        Component {
            UnreadChatRow {
                chat: ({ endpoint_id: "", name: "", initial: "", last_message: "", color_index: 0,
                         unread: 0, muted: false, online: false })
            }
        },
        Component { BackupReminderBanner {} },
        Component { RoomLowBanner {} },
        Component { WritesFailingBanner {} },
        Component { MessagesHeader {} },
        Component { NotificationsPanelBadge {} },
        Component { AllCaughtUpView {} },
        // Without rows: the parts above made their first ones.
        Component { NotificationsPanel { with_rows: false } }
    ]
}

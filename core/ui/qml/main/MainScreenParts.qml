import QtQuick
import Talvex
import Talvex.tour

// The parts of the main screen, each a component of its own, for warm_up_main_screen: the
// first instance of a type links its compiled code and loads its fonts, which would otherwise
// all fall into the one turn that creates the screen. Each part is made with the properties it
// requires and left without a window.
QtObject {
    // The costliest first, in case the derivation ends early; the sidebar's parts apart from the
    // sidebar, so that no one turn takes long.
    readonly property list<Component> parts: [
        Component { SidebarHeader {} },
        Component { AddFriendButton {} },
        Component { Sidebar {} },
        Component {
            ContactListItem {
                index: -1
                model: ({ endpoint_id: "", name: "", initial: "", last_message: "", color_index: 0,
                          unread: 0, muted: false, online: false })
            }
        },
        Component { Composer { send_button_position: Qt.point(0, 0) } },
        Component { OnboardingTour {} },
        Component { ConversationHeader { title: "" } },
        Component { MessageList {} },
        Component { EmptyConversationView {} },
        Component { ComposerPlaceholder {} },
        Component { MainTooltip {} },
        Component { MainScreenBadge {} },
        Component { MainOverlayHost {} }
    ]
}

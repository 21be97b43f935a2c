pragma Singleton
import QtQuick

// The one warm palette, the fonts, the spacing and the sizes that recur across the screens.
// Components read these names instead of repeating the values.
QtObject {
    // Accent: own bubbles, badges, primary buttons, focus rings.
    readonly property color accent: "#c2613f"
    readonly property color accent_hovered: "#ae5235"
    readonly property color accent_pressed: "#97492f"
    readonly property color accent_tint: "#f7ede6"

    // Text and icons.
    readonly property color text: "#29261f"
    readonly property color text_secondary: "#6e6a60"
    readonly property color text_muted: "#a7a296"

    // Surfaces and lines.
    readonly property color white: "#ffffff"
    readonly property color surface: "#fbfaf6"
    readonly property color window: "#f3f1ea"
    readonly property color title_strip: "#efede3"
    readonly property color track: "#edeae0"
    readonly property color hover_fill: "#eeebe1"
    readonly property color pressed_fill: "#e5e1d5"
    readonly property color accent_soft: "#f2e3da"
    readonly property color hairline: "#e8e5db"
    readonly property color border: "#dedace"
    readonly property color transparent: "#00000000"

    // States.
    readonly property color online: "#5c9a6b"
    readonly property color danger: "#c2503c"
    readonly property color danger_hovered: "#ac4533"
    readonly property color danger_tint: "#f6e2dc"
    readonly property color warning: "#c99a2e"
    readonly property color warning_tint: "#f6efdd"

    // Avatar colours by the contact's colour index 0 to 4.
    readonly property var avatar_colours: ["#c2613f", "#5c9a6b", "#c99a2e", "#6a6fb0", "#b0688a"]
    function avatar_colour(index) {
        return avatar_colours[index >= 0 && index < 4 ? index : 4]
    }

    // A chat's unread count as its badges show it: past 99, "99+".
    function count_text(n) {
        return n > 99 ? "99+" : String(n)
    }

    // Shadows and the dimmed backdrop behind modal dialogs.
    readonly property color shadow_faint: "#0f282114"
    readonly property color shadow: "#1f282114"
    readonly property color shadow_strong: "#33282114"
    readonly property color scrim: "#6b28241c"

    // The Basic style's palette, for the first-run controls drawn as that style draws them.
    readonly property color basic_text: "#353637"
    readonly property color basic_placeholder: "#88353637"
    readonly property color basic_dark: "#353637"
    readonly property color basic_mid: "#bdbdbd"
    readonly property color basic_base: "#ffffff"
    readonly property color basic_highlight: "#0066ff"
    readonly property color basic_highlighted_text: "#090909"
    readonly property color basic_button: "#e0e0e0"
    readonly property color basic_button_pressed: "#cfcfcf"
    readonly property color basic_button_text: "#26282a"

    // Fonts: Inter is the window's default family.
    readonly property string mono_family: "JetBrains Mono"
    readonly property string serif_family: "Georgia"
    readonly property int font_caption: 11
    readonly property int font_small: 12
    readonly property int font_body: 13
    readonly property int font_title: 14
    readonly property int font_heading: 18

    // Corner radii.
    readonly property real radius_small: 7
    readonly property real radius: 11
    readonly property real radius_large: 16
    readonly property real radius_round: 999

    // Spacing: the gaps between elements and the paddings inside them, on one scale.
    readonly property int spacing_tiny: 2
    readonly property int spacing_small: 4
    readonly property int spacing: 8
    readonly property int spacing_medium: 12
    readonly property int spacing_large: 16
    readonly property int spacing_xlarge: 20
    readonly property int spacing_xxlarge: 24

    // Control heights: small buttons and segments (also the least size of a standard button),
    // the filled buttons and the rows that hold them, the dialog buttons and menu entries, and
    // the tall buttons that span a sidebar or a dialog.
    readonly property int control_height_small: 32
    readonly property int control_height: 34
    readonly property int control_height_large: 36
    readonly property int control_height_xlarge: 40
    // The Basic style's own sizes, for the first-run controls drawn as that style draws them.
    readonly property int basic_padding: 6
    readonly property int basic_control_height: 40

    // Square icon buttons: the header actions and the send button, and the larger bell and
    // dialog close buttons.
    readonly property int icon_button_small: 32
    readonly property int icon_button: 40

    // Stroke icons are drawn on a 24 x 24 grid with 2 px lines, then shown at one of these sizes.
    readonly property int icon_grid: 24
    readonly property int icon_stroke: 2
    readonly property int icon_tiny: 12
    readonly property int icon_small: 14
    readonly property int icon_medium: 16
    readonly property int icon_large: 18

    // Avatars in lists and in the profile cards, and the height of the count badges.
    readonly property int avatar: 40
    readonly property int avatar_large: 80
    readonly property int badge_height: 20

    // The headers above the sidebar and the conversation; menus and the panel open below them.
    readonly property int header_height: 56
    // The window's own title strip, shown where the desktop draws no title bar.
    readonly property int title_strip_height: 36
    // Widths of the menus and of the notifications panel and notices, and where a menu entry's
    // label starts, right of its icon.
    readonly property int menu_width: 200
    readonly property int menu_label_x: 36
    readonly property int panel_width: 360

    // Colour changes on hover and press: 80 ms, ease-out.
    readonly property int hover_duration: 80
    readonly property int fade_duration: 160
    readonly property var ease_out: [0, 0, 0.58, 1, 1, 1]
}

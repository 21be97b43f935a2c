import QtQuick
import QtQuick.Controls.Basic

// The vertical bar of a view that only the wheel and the bar itself scroll: shown for as long
// as the content is larger than the view (such a view never "moves", so the style's own rule,
// shown while moving, would never show it). `corner_inset` keeps the bar off rounded corners.
ScrollBar {
    property real corner_inset: 0

    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    topPadding: Math.max(Theme.spacing_tiny, corner_inset)
    bottomPadding: Math.max(Theme.spacing_tiny, corner_inset)
}

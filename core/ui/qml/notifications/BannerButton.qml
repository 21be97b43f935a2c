import QtQuick
import QtQuick.Controls.Basic
import Talvex

// The toolkit's standard button as the banners use it: its own preferred width, never below
// 32 px, as high as its row; an assistive technology's press acts as a click.
Button {
    width: Math.max(Theme.control_height_small, implicitWidth)
    height: parent ? Math.max(Theme.control_height_small, parent.height) : implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
}

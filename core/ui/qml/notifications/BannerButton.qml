import QtQuick
import QtQuick.Controls.Basic

// The toolkit's standard button as the banners use it: its own preferred width, never below
// 32 px, as high as its row; an assistive technology's press acts as a click.
Button {
    width: Math.max(32, implicitWidth)
    height: parent ? Math.max(32, parent.height) : implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
}

#pragma once
// The program's icon, drawn at any size: a rounded blue square with a white speech bubble.
#include <QByteArray>
#include <QImage>

namespace talvex::desktop {

QImage brand_icon(int size);  // 32-bit RGBA with transparency
QByteArray brand_icon_png(int size);

}  // namespace talvex::desktop

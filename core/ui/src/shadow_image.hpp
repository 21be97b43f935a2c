#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace talvex::ui {

// The geometry of a soft shadow's picture: a stack of rounded rectangles, each a little larger
// and fainter than the one inside it, drawn once into a nine-patch that every shadow of the same
// look shares. `padding` is how far the picture reaches past the shadowed box on each side, and
// `border` the width of its corners, the parts that are not stretched.
struct ShadowLook {
  double radius = 0;
  double blur = 0;
  QColor color;

  int steps() const;
  int padding() const;
  int border() const;
};

// The look named by "<radius>/<blur>/<colour in hex, without its #>", as the picture's address
// carries it; one with an invalid colour, which draws nothing, for a malformed name.
ShadowLook shadow_look_from(const QString& name);
QImage shadow_image(const ShadowLook& look);

}  // namespace talvex::ui

#pragma once

#include <QColor>
#include <QImage>

namespace kx {

// A copy of `image` drawn in `color`: every pixel takes the colour and keeps
// its own opacity, so a template image (a check mark, say) follows the
// accent or text colour.
QImage tint(const QImage& image, const QColor& color);

}  // namespace kx

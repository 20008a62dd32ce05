#pragma once

class QWidget;

namespace kx {

// Pins `view` to all four edges of its parent, `insetWidth` in from the left
// and right and `insetHeight` in from the top and bottom, for as long as the
// parent lives; the parent must not have a layout of its own yet.
void fillToSuperview(QWidget& view, int insetWidth = 0, int insetHeight = 0);

}  // namespace kx

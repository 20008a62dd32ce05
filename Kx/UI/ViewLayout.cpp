/*
 * Fills a parent with one view through a box layout; a view without a parent, or whose parent
 * already has a layout, is left alone.
 */
#include "Kx/UI/ViewLayout.hpp"

#include <QVBoxLayout>
#include <QWidget>

namespace kx {

void fillToSuperview(QWidget& view, int insetWidth, int insetHeight) {
    auto* parent = view.parentWidget();
    if (!parent || parent->layout()) {
        return;
    }
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(insetWidth, insetHeight, insetWidth, insetHeight);
    layout->setSpacing(0);
    layout->addWidget(&view);
}

}  // namespace kx

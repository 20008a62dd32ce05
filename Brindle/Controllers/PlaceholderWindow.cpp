/*
 * Builds a bare titled window around one centred label and can find that label again.
 */
#include "Brindle/Controllers/PlaceholderWindow.hpp"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace brindle {

QWidget* makePlaceholderWindow(const QString& title, const QString& text, QSize minimumSize) {
    // Made without a parent, so the caller owns it; deleting it takes the layout and label along.
    auto* window = new QWidget;
    window->setWindowTitle(title);
    window->setMinimumSize(minimumSize);
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(text, window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}

QLabel* placeholderLabel(const QWidget* window) {
    return window ? window->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace brindle

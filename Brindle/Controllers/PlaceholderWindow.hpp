#pragma once

#include <QSize>
#include <QString>

class QLabel;
class QWidget;

namespace brindle {

// A window that holds the place of one still to be built: a centred line of
// text in a layout, so that the window takes a menu bar like the others.
QWidget* makePlaceholderWindow(const QString& title, const QString& text, QSize minimumSize);
// The text's label of a window that makePlaceholderWindow() made.
QLabel* placeholderLabel(const QWidget* window);

}  // namespace brindle

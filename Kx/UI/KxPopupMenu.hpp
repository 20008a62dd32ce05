#pragma once

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kx {

// A menu built item by item and popped up at a control; it does not block
// and deletes itself once closed.
class KxPopupMenu {
public:
    KxPopupMenu();
    ~KxPopupMenu();
    KxPopupMenu(const KxPopupMenu&) = delete;
    KxPopupMenu& operator=(const KxPopupMenu&) = delete;

    KxPopupMenu& addItem(const std::string& title, std::function<void()> action);
    KxPopupMenu& addSeparator();
    // Opens the menu under `control`'s bottom-left corner and hands it over
    // to itself; the object is empty afterwards.
    QMenu* popUp(QWidget* control);

    QMenu* menu() const { return menu_; }

    // The menu last popped up while it is open (tests, accessibility).
    static QMenu* current();

private:
    QPointer<QMenu> menu_;
    bool handedOver_ = false;
};

}  // namespace kx

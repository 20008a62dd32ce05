/*
 * Builds a QMenu through chained calls. Until popUp this object owns the menu and deletes it; from
 * then on Qt deletes it on close. The menu last popped up is kept in a QPointer, which turns null
 * on deletion, so current() returns no dangling pointer.
 */
#include "Kx/UI/KxPopupMenu.hpp"

#include <QAction>
#include <QString>
#include <QWidget>

namespace kx {

namespace kx_popup_menu_detail {
namespace {

QPointer<QMenu>& currentMenu() {
    static QPointer<QMenu> menu;
    return menu;
}

}  // namespace
}  // namespace kx_popup_menu_detail

KxPopupMenu::KxPopupMenu() : menu_(new QMenu) {}

KxPopupMenu::~KxPopupMenu() {
    if (!handedOver_) {
        delete menu_.data();
    }
}

KxPopupMenu& KxPopupMenu::addItem(const std::string& title, std::function<void()> action) {
    auto* item = menu_->addAction(QString::fromStdString(title));
    // With the item as context, the connection and the captured action go when the item does. An
    // empty action is allowed.
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    return *this;
}

KxPopupMenu& KxPopupMenu::addSeparator() {
    menu_->addSeparator();
    return *this;
}

QMenu* KxPopupMenu::popUp(QWidget* control) {
    QMenu* menu = menu_;
    handedOver_ = true;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    kx_popup_menu_detail::currentMenu() = menu;
    const QPoint at = control ? control->mapToGlobal(QPoint(0, control->height())) : QPoint();
    menu->popup(at);
    return menu;
}

QMenu* KxPopupMenu::current() {
    auto menu = kx_popup_menu_detail::currentMenu();
    return menu && menu->isVisible() ? menu.data() : nullptr;
}

}  // namespace kx

#include "Brindle/Controllers/MainMenu.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

namespace brindle {

MainMenu::MainMenu(std::function<bool()> isTrayAvailable, QObject* parent)
    : QObject(parent), isTrayAvailable_(std::move(isTrayAvailable)) {
    if (!isTrayAvailable_) {
        isTrayAvailable_ = &QSystemTrayIcon::isSystemTrayAvailable;
    }
}

MainMenu::~MainMenu() {
    if (qApp) {
        qApp->removeEventFilter(this);
    }
    delete trayIcon_;
    trayMenu_.reset();
    // The menus belong to no window, so that a window that goes does not take
    // them from the others.
    qDeleteAll(menus_);
}

QMenu* MainMenu::addMenu(const QString& title) {
    auto* menu = new QMenu(title);
    menus_.append(menu);
    return menu;
}

void MainMenu::fill(QMenuBar& bar) const {
    for (auto* menu : menus_) {
        bar.addMenu(menu);
    }
}

QMenuBar* MainMenu::menuBar(const QWidget* window) {
    if (!window) {
        return nullptr;
    }
    if (auto* main = qobject_cast<const QMainWindow*>(window)) {
        return qobject_cast<QMenuBar*>(main->menuWidget());
    }
    return window->layout() ? qobject_cast<QMenuBar*>(window->layout()->menuBar()) : nullptr;
}

bool MainMenu::attach(QWidget* window) {
    if (!window || menuBar(window)) {
        return false;
    }
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        auto* bar = new QMenuBar(main);
        fill(*bar);
        main->setMenuBar(bar);
        keepContentRoom(*window);
        return true;
    }
    if (auto* layout = window->layout(); layout && !layout->menuBar()) {
        auto* bar = new QMenuBar(window);
        fill(*bar);
        layout->setMenuBar(bar);
        keepContentRoom(*window);
        return true;
    }
    return false;
}

void MainMenu::keepContentRoom(QWidget& window) {
    // A window sized for its content alone would give the bar's room away:
    // it grows until the content has what it needs below the bar. A frame
    // restored from an earlier run already holds the bar and stays.
    auto* layout = window.layout();
    if (!layout) {
        return;
    }
    // The layout counts only a bar that shows, and the new one would show
    // only later; the sizes cached before it came count without it.
    if (auto* bar = layout->menuBar()) {
        bar->show();
    }
    layout->invalidate();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window.width())
                                                   : layout->totalSizeHint().height();
    if (window.height() < needed) {
        window.resize(window.width(), needed);
    }
}

void MainMenu::attachToWindowsAsShown() {
    qApp->installEventFilter(this);
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            eventFilter(widget, nullptr);
        }
    }
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if ((!event || event->type() == QEvent::Show) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        const auto type = widget->windowType();
        if (widget->isWindow() && (type == Qt::Window || type == Qt::Tool) && !qobject_cast<QDialog*>(widget)) {
            attach(widget);
        }
    }
    return event ? QObject::eventFilter(watched, event) : false;
}

void MainMenu::showTrayIcon(const QList<QAction*>& items, const QIcon& icon, std::function<void()> activated) {
    if (trayIcon_ || !isTrayAvailable_()) {
        return;
    }
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->addActions(items);
    trayMenu_->addSeparator();
    for (auto* menu : menus_) {
        trayMenu_->addMenu(menu);
    }
    trayIcon_ = new QSystemTrayIcon(icon);
    trayIcon_->setToolTip(QApplication::applicationName());
    trayIcon_->setContextMenu(trayMenu_.get());
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [activated](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && activated) {
            activated();
        }
    });
    trayIcon_->show();
}

}  // namespace brindle

#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QWidget;

namespace brindle {

// The application's one main menu. Its menus, and so each item's action, are
// shared by the menu bar of every window and by the tray icon's menu: an item
// disabled or a shortcut changed shows the same everywhere.
class MainMenu : public QObject {
    Q_OBJECT
public:
    // Whether the desktop shows tray icons; QSystemTrayIcon's answer when
    // left empty.
    explicit MainMenu(std::function<bool()> isTrayAvailable = {}, QObject* parent = nullptr);
    ~MainMenu() override;

    QMenu* addMenu(const QString& title);
    const QList<QMenu*>& menus() const { return menus_; }

    // Puts the menus into `bar`.
    void fill(QMenuBar& bar) const;
    // Gives `window` a menu bar with the menus, above its content: a main
    // window's own bar, otherwise the head of the window's layout. False when
    // the window has neither, or has a bar already.
    bool attach(QWidget* window);
    // The window's bar, when attach() gave it one.
    static QMenuBar* menuBar(const QWidget* window);
    // From now on every ordinary window of the application gets its bar as
    // it is first shown; dialogs, menus and other transient windows do not.
    void attachToWindowsAsShown();

    // The tray icon's menu leads with `items`, then the menus. No icon where
    // the desktop has no tray.
    void showTrayIcon(const QList<QAction*>& items, const QIcon& icon, std::function<void()> activated);
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* trayMenu() const { return trayMenu_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Grows the window so that its content keeps the room it needs below
    // the bar just attached.
    static void keepContentRoom(QWidget& window);
    std::function<bool()> isTrayAvailable_;
    QList<QMenu*> menus_;
    std::unique_ptr<QMenu> trayMenu_;
    QSystemTrayIcon* trayIcon_ = nullptr;
};

}  // namespace brindle

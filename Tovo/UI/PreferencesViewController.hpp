#pragma once

#include <QWidget>

#include <memory>

namespace tovo {

class CarrowinDeviceManager;

// Base of the settings window's panes. A pane writes every change through at
// once and keeps no unsaved state; the window takes its title while it shows.
class PreferencesViewController : public QWidget {
    Q_OBJECT
public:
    // The shared manager when none is given.
    explicit PreferencesViewController(std::shared_ptr<CarrowinDeviceManager> manager, QWidget* parent = nullptr);

    // None once the manager is gone.
    std::shared_ptr<CarrowinDeviceManager> manager() const { return manager_.lock(); }
    QString title() const { return windowTitle(); }

    // The window calls these as the pane comes into view and leaves it.
    virtual void viewWillAppear() {}
    virtual void viewDidDisappear() {}

private:
    std::weak_ptr<CarrowinDeviceManager> manager_;
};

}  // namespace tovo

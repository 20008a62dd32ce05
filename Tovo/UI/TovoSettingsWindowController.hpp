#pragma once

#include <QDialog>

#include <memory>
#include <vector>

class QTabBar;
class QVBoxLayout;

namespace tovo {

class CarrowinDeviceManager;
class PreferencesViewController;
class PrefsDevicesFilterViewController;
class PrefsDuplicateScansViewController;
class PrefsHotkeysViewController;
class PrefsRecentsViewController;
class PrefsSoundsViewController;

// The device manager's settings: five panes that write the manager's settings
// at once. The dialog cannot be resized: it takes the size of the pane shown,
// and the pane's title. Every opening makes a new one, so each pane reads the
// settings afresh.
class TovoSettingsWindowController : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Tovo Settings";
    static constexpr const char* storyboardName = "Tovo-macOS.preferences";

    // The shared manager when none is given.
    explicit TovoSettingsWindowController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr,
                                          QWidget* parent = nullptr);
    // A new window from the framework's scene; the caller shows it.
    static std::unique_ptr<TovoSettingsWindowController> instantiateFromStoryboard();

    QTabBar* tabView() const { return tabs_; }
    const std::vector<PreferencesViewController*>& panes() const { return panes_; }
    PrefsRecentsViewController* recentsPane() const;
    PrefsDevicesFilterViewController* devicesFilterPane() const;
    PrefsHotkeysViewController* hotkeysPane() const;
    PrefsSoundsViewController* soundsPane() const;
    PrefsDuplicateScansViewController* duplicateScansPane() const;
    void selectPane(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void paneChanged(int index);
    template <class T>
    T* pane() const;

    QTabBar* tabs_;
    QVBoxLayout* paneLayout_;
    std::vector<PreferencesViewController*> panes_;
    PreferencesViewController* shown_ = nullptr;
};

}  // namespace tovo

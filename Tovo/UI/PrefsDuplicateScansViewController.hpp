#pragma once

#include "Tovo/Sources/Event.hpp"
#include "Tovo/UI/PreferencesViewController.hpp"

#include <memory>

class QPushButton;
class QRadioButton;
class QSpinBox;

namespace tovo {

class EventsObserver;
// The duplicate-scan filter: off, only new scans (with a history that can be
// emptied), or a scan counts as new again after a time-out.
class PrefsDuplicateScansViewController : public PreferencesViewController {
    Q_OBJECT
public:
    static constexpr int timeoutLimit = 3600;

    explicit PrefsDuplicateScansViewController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr,
                                               QWidget* parent = nullptr);
    ~PrefsDuplicateScansViewController() override;

    QRadioButton* disableButton() const { return disableButton_; }
    QRadioButton* keepHistoryButton() const { return keepHistoryButton_; }
    QRadioButton* newAfterTimeoutButton() const { return newAfterTimeoutButton_; }
    QPushButton* resetHistoryButton() const { return resetHistoryButton_; }
    // Field and stepper in one control, in whole seconds.
    QSpinBox* newAfterTimeoutField() const { return newAfterTimeoutField_; }

    void viewWillAppear() override;
    void viewDidDisappear() override;
    void radioButtonClicked(QObject* sender);
    void newAfterTimeoutChanged();
    void resetHistoryClicked();
    // Reloads the controls when a scan was delivered or filtered, so that the
    // reset button follows the history.
    void handleSerialDeviceManager(const Event& event);

private:
    void loadControls();
    bool hasHistory() const;

    std::shared_ptr<EventsObserver> observer_;
    QRadioButton* disableButton_;
    QRadioButton* keepHistoryButton_;
    QRadioButton* newAfterTimeoutButton_;
    QPushButton* resetHistoryButton_;
    QSpinBox* newAfterTimeoutField_;
};

}  // namespace tovo

#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

class QCheckBox;
class QPushButton;

namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

class LogProgressViewController;
class Preferences;
class UploadLogViewController;

// The Logging pane: switches the process's file logger on and off and
// builds the log archive that the upload sheet sends.
class PreferencesLoggingViewController : public QWidget {
    Q_OBJECT
public:
    PreferencesLoggingViewController(Preferences& preferences, std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                                     QWidget* parent = nullptr);
    ~PreferencesLoggingViewController() override;

    QCheckBox* enableLoggingButton() const { return enableLoggingButton_; }
    QPushButton* compressLogsButton() const { return compressLogsButton_; }
    // The sheets on show, for tests; null when none.
    LogProgressViewController* progressSheet() const { return progressSheet_; }
    UploadLogViewController* uploadSheet() const { return uploadSheet_; }

    void enableLoggingChanged();
    void compressLogs();

private:
    Preferences& preferences_;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager_;
    QCheckBox* enableLoggingButton_;
    QPushButton* compressLogsButton_;
    QPointer<LogProgressViewController> progressSheet_;
    QPointer<UploadLogViewController> uploadSheet_;
    // Lets the background build tell whether the pane still exists.
    // Written on the GUI thread when the pane goes, read by the archive
    // build's progress observer on its worker.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace brindle

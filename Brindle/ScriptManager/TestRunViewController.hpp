/*
 * Declares a dialog that is used in a fixed order: construct it, set `run`, then show it. The
 * constructor already loads the stored values, and either button saves them before closing. The
 * public accessors expose the widgets, which stay owned by the dialog.
 */
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace platform {
class UserDefaults;
}

namespace tovo {
class CarrowinDeviceManager;
class Device;
class Scan;
}  // namespace tovo

namespace brindle {

// The test-run sheet: a made-up reading typed by the user, turned into a
// scan and a device without hardware and handed to `run`. What was typed is
// kept for the next time.
class TestRunViewController : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* scanValueKey = "testRunScanValue";
    // Holds the position in the label list, not the label, so a new order of labels changes what a
    // stored value means.
    static constexpr const char* scanTypeKey = "testRunScanType";
    static constexpr const char* userdataKey = "testRunUserdata";
    static constexpr const char* ndefTextKey = "testRunNdefText";
    static constexpr const char* ndefUrlKey = "testRunNdefUrl";
    // Shown until a value has been stored.
    static constexpr const char* defaultScanValue = "787637772295";
    static constexpr const char* deviceName = "TestRun Device";

    TestRunViewController(std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                          std::shared_ptr<platform::UserDefaults> defaults, QWidget* parent = nullptr);

    // Called by runTest after the dialog is accepted, never by cancel; may be left empty.
    std::function<void(const std::shared_ptr<tovo::Scan>&, const std::shared_ptr<tovo::Device>&)> run;

    void loadValues();
    void saveValues();
    void cancel();
    void runTest();

    QLineEdit* scannedValueField() const { return scannedValueField_; }
    QLineEdit* userdataField() const { return userdataField_; }
    QLineEdit* ndefTextField() const { return ndefTextField_; }
    QLineEdit* ndefUrlField() const { return ndefUrlField_; }
    QComboBox* scanTypePopup() const { return scanTypePopup_; }
    QPushButton* runButton() const { return runButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

private:
    std::shared_ptr<tovo::CarrowinDeviceManager> manager_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    // Qt deletes the widgets with the dialog; these plain pointers own nothing.
    QLineEdit* scannedValueField_;
    QLineEdit* userdataField_;
    QLineEdit* ndefTextField_;
    QLineEdit* ndefUrlField_;
    QComboBox* scanTypePopup_;
    QPushButton* runButton_;
    QPushButton* cancelButton_;
};

}  // namespace brindle

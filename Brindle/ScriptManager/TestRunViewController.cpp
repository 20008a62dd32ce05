/*
 * Builds a form whose fields start from the stored defaults and whose buttons both store them
 * again. Run then closes the dialog, has the device manager make a scan and a device from the
 * fields, and passes them to the callback; Cancel only closes. The defaults are the state that
 * outlives the dialog, so loadValues and saveValues must use the same keys and types.
 */
#include "Brindle/ScriptManager/TestRunViewController.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/Scans/ScanDataType.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace brindle {

TestRunViewController::TestRunViewController(std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                                             std::shared_ptr<platform::UserDefaults> defaults, QWidget* parent)
    : QDialog(parent),
      manager_(std::move(manager)),
      defaults_(std::move(defaults)),
      scannedValueField_(new QLineEdit(this)),
      userdataField_(new QLineEdit(this)),
      ndefTextField_(new QLineEdit(this)),
      ndefUrlField_(new QLineEdit(this)),
      scanTypePopup_(new QComboBox(this)) {
    setWindowTitle("Test Run");
    // Blocks the window the dialog belongs to, not the application's unrelated windows.
    setWindowModality(Qt::WindowModal);
    auto* form = new QFormLayout;
    form->addRow("Scanned value:", scannedValueField_);
    form->addRow("Data label:", scanTypePopup_);
    form->addRow("User data:", userdataField_);
    form->addRow("NDEF text:", ndefTextField_);
    form->addRow("NDEF URL:", ndefUrlField_);
    auto* buttons = new QDialogButtonBox(this);
    cancelButton_ = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    runButton_ = buttons->addButton("Run", QDialogButtonBox::AcceptRole);
    runButton_->setDefault(true);
    connect(cancelButton_, &QPushButton::clicked, this, &TestRunViewController::cancel);
    connect(runButton_, &QPushButton::clicked, this, &TestRunViewController::runTest);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(380);
    // Comes last, since it fills the widgets made above.
    loadValues();
}

void TestRunViewController::loadValues() {
    scannedValueField_->setText(QString::fromStdString(defaults_->value<std::string>(scanValueKey, defaultScanValue)));
    // Emptied first, so that a repeated load does not list the labels twice.
    scanTypePopup_->clear();
    for (const auto& label : tovo::scanDataTypeLabels()) {
        scanTypePopup_->addItem(QString::fromStdString(label));
    }
    const auto index = defaults_->value<int64_t>(scanTypeKey, 0);
    // A stored index may not fit the present list: with 3 labels, 2 is selected, while 3 or -1
    // leaves nothing selected.
    scanTypePopup_->setCurrentIndex(index >= 0 && index < scanTypePopup_->count() ? static_cast<int>(index) : -1);
    userdataField_->setText(QString::fromStdString(defaults_->value<std::string>(userdataKey, "")));
    ndefTextField_->setText(QString::fromStdString(defaults_->value<std::string>(ndefTextKey, "")));
    ndefUrlField_->setText(QString::fromStdString(defaults_->value<std::string>(ndefUrlKey, "")));
}

void TestRunViewController::saveValues() {
    defaults_->set(scanValueKey, platform::Value(scannedValueField_->text().toStdString()));
    // Stored as the position in the list, -1 when nothing is selected; loadValues turns -1 back
    // into no selection.
    defaults_->set(scanTypeKey, platform::Value(static_cast<int64_t>(scanTypePopup_->currentIndex())));
    defaults_->set(userdataKey, platform::Value(userdataField_->text().toStdString()));
    defaults_->set(ndefTextKey, platform::Value(ndefTextField_->text().toStdString()));
    defaults_->set(ndefUrlKey, platform::Value(ndefUrlField_->text().toStdString()));
}

void TestRunViewController::cancel() {
    // What was typed is kept even when no test is run.
    saveValues();
    reject();
}

void TestRunViewController::runTest() {
    saveValues();
    // accept hides the dialog but leaves its widgets alive, so the fields can still be read below,
    // and the callback runs with the sheet already gone.
    accept();
    // An index that yields no scan type falls back to barcode.
    const auto label = tovo::scanDataType(scanTypePopup_->currentIndex()).value_or(tovo::ScanDataType::barcode);
    auto scan = manager_->createScan(label, scannedValueField_->text().toStdString(), static_cast<tovo::TagType>(0),
                                     userdataField_->text().toStdString(), ndefTextField_->text().toStdString(),
                                     ndefUrlField_->text().toStdString());
    auto device = manager_->createDevice(deviceName, static_cast<tovo::DeviceType>(0));
    // The callback may be unset; the values have then still been saved and the dialog closed.
    if (run) {
        run(scan, device);
    }
}

}  // namespace brindle

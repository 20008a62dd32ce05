#pragma once

#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <memory>

class QCheckBox;

namespace tovo {

class PexorT71Device;

// The batch scanners' options: batch mode with its time stamps, and the
// download of stored readings when the scanner connects.
class PexorT71ViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "PexorT71";

    explicit PexorT71ViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 124; }
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    QCheckBox* batchModeButton() const { return batchModeButton_; }
    QCheckBox* keepBatchTimestampButton() const { return keepBatchTimestampButton_; }
    QCheckBox* downloadScansOnConnectButton() const { return downloadScansOnConnectButton_; }
    QCheckBox* askToCleanScansButton() const { return askToCleanScansButton_; }

public slots:
    void batchModeEnabledChanged();
    // Ticking the download while batch mode is off offers to turn batch
    // mode on.
    void downloadScansOnConnectChanged();

private:
    std::shared_ptr<PexorT71Device> scanner() const;
    // Batch mode as Apply stores it: the scanner keeps no batch without the
    // download.
    bool storedBatchMode() const;

    QCheckBox* batchModeButton_ = nullptr;
    QCheckBox* keepBatchTimestampButton_ = nullptr;
    QCheckBox* downloadScansOnConnectButton_ = nullptr;
    QCheckBox* askToCleanScansButton_ = nullptr;
};

}  // namespace tovo

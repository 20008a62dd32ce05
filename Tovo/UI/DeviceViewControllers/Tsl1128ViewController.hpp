#pragma once

#include "Tovo/UI/DeviceViewControllers/UhfReaderViewController.hpp"

namespace tovo {

class TSL1128Device;

// "TSL1128": the TSL 1128 reader's EPC, TID and user data posts, constant
// reading, output power and the merging of a tag's parts into one scan.
class Tsl1128ViewController : public UhfReaderViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "TSL1128";

    explicit Tsl1128ViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 234; }
    // The post pop-ups, then the eight separators in raw order.
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    QCheckBox* shouldMergeTagsDataButton() const { return shouldMergeTagsDataButton_; }
    QComboBox* mergeTagsSeparatorPopup() const { return mergeTagsSeparatorPopup_; }

public slots:
    void shouldMergeTagsDataButtonChanged();

private:
    std::shared_ptr<TSL1128Device> reader() const;

    QCheckBox* shouldMergeTagsDataButton_ = nullptr;
    QComboBox* mergeTagsSeparatorPopup_ = nullptr;
};

}  // namespace tovo

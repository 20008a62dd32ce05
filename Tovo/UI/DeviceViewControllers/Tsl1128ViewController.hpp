#pragma once

#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/UhfPostControls.hpp"

#include <optional>

class QCheckBox;
class QLabel;
class QSlider;

namespace tovo {

class TSL1128Device;

// "TSL1128": the TSL 1128 reader's EPC, TID and user data posts, constant
// reading, output power and the merging of a tag's parts into one scan.
class Tsl1128ViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "TSL1128";

    explicit Tsl1128ViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 234; }
    std::optional<std::string> idDataName() const override { return "EPC"; }
    std::vector<DataType> supportedDataTypes() const override { return {DataType::tid, DataType::userdata}; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    // The post pop-ups and lengths.
    const UhfPostControls& posts() const { return posts_; }
    QCheckBox* constantReadButton() const { return constantReadButton_; }
    QLabel* powerLabel() const { return powerLabel_; }
    QSlider* powerSlider() const { return powerSlider_; }
    QCheckBox* shouldMergeTagsDataButton() const { return shouldMergeTagsDataButton_; }
    QComboBox* mergeTagsSeparatorPopup() const { return mergeTagsSeparatorPopup_; }

public slots:
    void epcPostChanged() { posts_.epcPostChanged(); }
    void tidPostChanged() { posts_.tidPostChanged(); }
    void userdataPostChanged() { posts_.userdataPostChanged(); }
    void powerSliderChanged();
    void shouldMergeTagsDataButtonChanged();

private:
    std::shared_ptr<TSL1128Device> reader() const;

    QCheckBox* constantReadButton_ = nullptr;
    QLabel* powerLabel_ = nullptr;
    QSlider* powerSlider_ = nullptr;
    QCheckBox* shouldMergeTagsDataButton_ = nullptr;
    QComboBox* mergeTagsSeparatorPopup_ = nullptr;
    QGridLayout* grid_ = nullptr;
    UhfPostControls posts_;
};

}  // namespace tovo

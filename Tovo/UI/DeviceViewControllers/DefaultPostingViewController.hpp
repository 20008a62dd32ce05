#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;

namespace tovo {

class Device;
class DunlinDevice;

// "Default device options": how a byte-stream device's scans are cut out of
// the received bytes (start and end flag) and in which format they post.
class DefaultPostingViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Default device options";
    using StartFlags = std::vector<std::pair<std::string, std::optional<uint8_t>>>;
    using EndFlags = std::vector<std::pair<std::string, uint8_t>>;

    explicit DefaultPostingViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 80; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    // The device's own lists; the pop-ups are filled again from them.
    void setLists(StartFlags startFlags, EndFlags endFlags, std::vector<ScanDataFormat> postFormats);

    QComboBox* startFlagPopup() const { return startFlagPopup_; }
    QComboBox* endFlagPopup() const { return endFlagPopup_; }
    QComboBox* postFormatPopup() const { return postFormatPopup_; }
    const StartFlags& startFlags() const { return startFlags_; }
    const EndFlags& endFlags() const { return endFlags_; }
    const std::vector<ScanDataFormat>& postFormats() const { return postFormats_; }

private:
    std::shared_ptr<DunlinDevice> module() const;
    std::vector<std::string> startTitles() const;
    std::vector<std::string> endTitles() const;
    // The pop-up items that stand for the device's current flags, when any.
    std::optional<size_t> deviceStartItem(const Device& shown) const;
    std::optional<size_t> deviceEndItem(const Device& shown) const;
    static std::optional<size_t> chosen(const QComboBox& popup, size_t count);
    // Selects the item of the device's flag, or a marked item of its own for
    // a stored flag that the first `offered` items do not hold.
    static void showFlag(QComboBox& popup, int offered, std::optional<size_t> item, uint8_t stored);

    QComboBox* startFlagPopup_ = nullptr;
    QComboBox* endFlagPopup_ = nullptr;
    QComboBox* postFormatPopup_ = nullptr;
    StartFlags startFlags_{{"None", std::nullopt}, {"STX", uint8_t{0x02}}, {"HT", uint8_t{0x09}}};
    EndFlags endFlags_{{"ETX", 0x03}, {"CR", 0x0D}, {"LF", 0x0A}};
    std::vector<ScanDataFormat> postFormats_{ScanDataFormat::hex, ScanDataFormat::hexLowercase, ScanDataFormat::ascii,
                                             ScanDataFormat::unchanged};
};

}  // namespace tovo

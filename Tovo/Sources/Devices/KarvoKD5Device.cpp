/*
 * Cuts the received bytes into frames between a start and an end flag and posts each as a barcode
 * scan, with its text in the chosen output format and its raw bytes as the tag ID.
 */
#include "Tovo/Sources/Devices/KarvoKD5Device.hpp"

#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

KarvoKD5Device::KarvoKD5Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvoKD5);
}

void KarvoKD5Device::transportReceiveNewData() {
    if (!transport()) {
        return;
    }
    auto cut = takeReceivedFrames(startFlag, endFlag, baseTrimBytes());
    for (auto& frame : cut.frames) {
        auto scan = std::make_shared<Scan>();
        scan->setTagType(TagType::barcode);
        scan->setDataLabel(ScanDataType::barcode);
        // The reader writes UTF-8 whatever the device's text encoding says.
        const auto text = frame.string(platform::StringEncoding::utf8);
        // A frame that is not valid UTF-8 has no data but is still posted with its bytes.
        scan->setData(text ? std::optional(convertedHexTo(*text, scanDataPostFormat)) : std::nullopt);
        // The move empties the frame, so the text has to be read before it.
        scan->setTagID(std::move(frame));
        postPlayingOnScanNotify(scan);
    }
    if (cut.restText) {
        log("[tovo] rest of buffer: " + *cut.restText);
    }
}

}  // namespace tovo

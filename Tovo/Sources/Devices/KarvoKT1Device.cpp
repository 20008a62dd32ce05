/*
 * Cuts the received bytes into lines and reports each line as a scan. The received text is
 * converted to the chosen post format, while the raw bytes of the line become the tag ID. Bytes
 * that arrive before the device is connected are left untouched.
 */
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"

#include "Tovo/Sources/Internal/KT1/KT1Console.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"

namespace tovo {

KarvoKT1Device::KarvoKT1Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvoKT1);
}

std::vector<ScanDataFormat> KarvoKT1Device::supportedPostFormats() const {
    return {ScanDataFormat::hex, ScanDataFormat::hexLowercase, ScanDataFormat::ascii,
            ScanDataFormat::dec, ScanDataFormat::decBytewise,  ScanDataFormat::unchanged};
}

void KarvoKT1Device::transportReceiveNewData() {
    if (state() != ConnectionState::connected || !transport()) {
        return;
    }
    // The reader's own line ends, whatever the device's flags say. A bare
    // console prompt is not a card: it goes without a scan.
    static const std::vector<uint8_t> lineEnds{0x0D, 0x0A};
    auto cut = takeReceivedFrames(std::nullopt, 0x0D, lineEnds, [](const platform::Data& buffer) {
        return buffer == platform::Data::fromString(KT1Console::prompt) ||
               buffer == platform::Data::fromString(KT1Console::shortPrompt);
    });
    for (auto& line : cut.frames) {
        auto scan = std::make_shared<Scan>();
        scan->setTagType(TagType::unknown);
        scan->setDataLabel(ScanDataType::csn);
        const auto text = line.string(platform::StringEncoding::utf8);
        // A line that is not valid UTF-8 still gives a scan, with a tag ID but no data.
        scan->setData(text ? std::optional(convertedHexTo(*text, scanDataPostFormat)) : std::nullopt);
        // The move comes last because the text above is read from the same line.
        scan->setTagID(std::move(line));
        postPlayingOnScanNotify(scan);
    }
}

}  // namespace tovo

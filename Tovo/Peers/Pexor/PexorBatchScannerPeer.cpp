#include "Tovo/Peers/Pexor/PexorBatchScannerPeer.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>

namespace tovo::peers {

using platform::BleUuid;
using platform::Data;

BleSerialPeer::Layout PexorBatchScannerPeer::layout() {
    BleSerialPeer::Layout layout;
    layout.name = "T71";
    layout.service = *BleUuid::fromString("46409be5-6967-4557-8e70-784e1e55263b");
    layout.notifyCharacteristic = *BleUuid::fromString("720330f4-1db7-4fd7-ae5a-87e5bd942880");
    layout.writeCharacteristic = *BleUuid::fromString("708346f9-2a8f-4df6-aba8-b94625aede49");
    return layout;
}

PexorBatchScannerPeer::PexorBatchScannerPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world)
    : ble_(world, layout()) {
    ble_.setLineHandler(Data{0x0D}, [this](BleSerialPeer&, const Data& line) {
        // ESC, the text, CR.
        if (line.size() >= 2 && line[0] == 0x1B) {
            command(std::string(line.begin() + 1, line.end() - 1));
        }
    });
}

void PexorBatchScannerPeer::command(const std::string& text) {
    commands_.push_back(text);
    if (silent) {
        return;
    }
    if (text == "+-MDLD-+") {
        const auto answer = storedAnswer();
        if (downloadSeconds <= 0) {
            ble_.send(answer, notificationSize);
            return;
        }
        const size_t count = (answer.size() + notificationSize - 1) / notificationSize;
        for (size_t index = 0; index < count; ++index) {
            const auto offset = index * notificationSize;
            auto chunk = answer.subdata(static_cast<int64_t>(offset),
                                        static_cast<int64_t>(std::min(notificationSize, answer.size() - offset)));
            const double at = downloadSeconds * static_cast<double>(index) / static_cast<double>(count);
            std::weak_ptr<bool> alive = alive_;
            platform::DispatchQueue::main()->asyncAfter(at, [this, alive, chunk = std::move(chunk)] {
                if (alive.lock()) {
                    ble_.send(chunk);
                }
            });
        }
        return;
    }
    if (text == "+-MCLR-+") {
        stored.clear();
    }
    ble_.send(Data{0x06});
}

Data PexorBatchScannerPeer::storedAnswer() const {
    Data answer{0x06};
    for (const auto& reading : stored) {
        answer.append(reading.barcode + "," + reading.date + "\r");
    }
    answer.append(uint8_t{0x06});
    return answer;
}

void PexorBatchScannerPeer::sendFrame(const std::string& text) {
    Data bytes{0x02};
    bytes.append(text);
    bytes.append(uint8_t{0x03});
    ble_.send(bytes);
}

}  // namespace tovo::peers

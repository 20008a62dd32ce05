/*
 * Each line from the host that starts with ESC becomes a command, which is recorded and answered
 * with one ACK byte or, for a download, with the stored readings. The answer is first cut short,
 * then given the inserted bytes, and at last sent at once or spread over the dispatch clock.
 */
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
    // A silent scanner still records the command, but does not clear its readings and keeps the
    // pending insert.
    if (silent) {
        return;
    }
    const bool download = text == "+-MDLD-+";
    if (text == "+-MCLR-+") {
        stored.clear();
    }
    Data answer = download ? storedAnswer() : Data{0x06};
    // The cut stays set for later downloads, while the insert below is used up by one answer.
    if (download && downloadCutAfter) {
        answer = answer.subdata(0, static_cast<int64_t>(std::min(*downloadCutAfter, answer.size())));
    }
    if (insertIntoNextAnswer) {
        // The offset counts in the answer as already cut: after a cut to 10 bytes, an insert at 30
        // lands right behind byte 10.
        const auto at = static_cast<int64_t>(std::min(insertIntoNextAnswer->at, answer.size()));
        Data joined = answer.subdata(0, at);
        joined.append(insertIntoNextAnswer->bytes);
        joined.append(answer.subdata(at, static_cast<int64_t>(answer.size()) - at));
        answer = std::move(joined);
        insertIntoNextAnswer.reset();
    }
    if (!download || downloadSeconds <= 0) {
        ble_.send(answer, notificationSize);
        return;
    }
    // Rounds up, so 45 bytes in notifications of 20 make 3. notificationSize must not be 0 here.
    const size_t count = (answer.size() + notificationSize - 1) / notificationSize;
    for (size_t index = 0; index < count; ++index) {
        const auto offset = index * notificationSize;
        auto chunk = answer.subdata(static_cast<int64_t>(offset),
                                    static_cast<int64_t>(std::min(notificationSize, answer.size() - offset)));
        // The first leaves at once and the last before the time is up: 3 notifications over 3
        // seconds go at 0, 1 and 2.
        const double at = downloadSeconds * static_cast<double>(index) / static_cast<double>(count);
        std::weak_ptr<bool> alive = alive_;
        // Each block owns its chunk, so later changes to stored do not alter a running download.
        // The weak pointer stops blocks that outlive the peer.
        platform::DispatchQueue::main()->asyncAfter(at, [this, alive, chunk = std::move(chunk)] {
            if (alive.lock()) {
                ble_.send(chunk);
            }
        });
    }
}

void PexorBatchScannerPeer::failNotification(const platform::Error& error) {
    device()->notifyError(layout().service, layout().notifyCharacteristic, error);
}

Data PexorBatchScannerPeer::storedAnswer() const {
    // With nothing stored the answer is just the two ACK bytes.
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

/*
 * Writes one payload to a characteristic in chunks, either back to back or each after the response
 * to the one before. write() checks the link and the characteristic, moves to the main queue,
 * settles the chunk length and picks the path. Both paths draw from nextChunk(), whose offset
 * records how far the payload has gone. After the last chunk the request finishes itself only if
 * it awaits no answer; otherwise it stays open for the arrival that answers it.
 */
#include "Tovo/Sources/Transports/BLESendDataRequest.hpp"

#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>

namespace tovo {

using platform::BlePeripheralState;
using platform::BleWriteType;
using platform::Data;

std::shared_ptr<BLESendDataRequest> BLESendDataRequest::create(Data payload, int64_t attempts,
                                                               std::optional<double> timeout,
                                                               std::optional<Data> shown) {
    return std::make_shared<BLESendDataRequest>(std::move(payload), attempts, timeout, std::move(shown));
}

// The base class gets the shown bytes when there are any, so its data can differ from payload_ in
// content and length; progress has to be measured on payload_. The base is initialised first, so
// it copies `payload` before that is moved from.
BLESendDataRequest::BLESendDataRequest(Data payload, int64_t attempts, std::optional<double> timeout,
                                       std::optional<Data> shown)
    : SendDataRequest(shown ? *shown : payload, attempts, timeout),
      payload_(std::move(payload)),
      masked_(shown.has_value()) {}

std::optional<Data> BLESendDataRequest::nextChunk() {
    const auto offset = dataOffset();
    const auto total = static_cast<int64_t>(payload_.size());
    // An empty payload ends here on the first call, so nothing is written.
    if (offset >= total) {
        return std::nullopt;
    }
    // The lower bound of 1 keeps the offset moving even if the chunk length is 0 or less. Example:
    // 45 bytes in chunks of 20 give slices of 20, 20 and 5 at offsets 0, 20 and 40, then none.
    const auto length = std::min(std::max<int64_t>(dataChunkLength, 1), total - offset);
    setDataOffset(offset + length);
    return payload_.subdata(offset, length);
}

void BLESendDataRequest::write() {
    auto transport = std::dynamic_pointer_cast<BLETransport>(this->transport());
    if (!transport) {
        log("[tovo] [Req #" + std::to_string(thisId()) + "] transport not set");
        return;
    }
    auto tx = txCh.lock();
    if (!tx) {
        log("[tovo] Characteristics not initialized");
        finish(TovoError::transportError("Characteristics not initialized").error());
        return;
    }
    const BleWriteType type = writeType(*tx);
    const auto& peripheral = transport->peripheral();
    // The peripheral engine lives on the main queue.
    std::weak_ptr<BLESendDataRequest> weakSelf = std::static_pointer_cast<BLESendDataRequest>(shared_from_this());
    platform::DispatchQueue::main()->async([weakSelf, peripheral, type, tx] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // The limit is stored in the request and can only shrink: 20 stays 20 when the peripheral
        // takes 182, and becomes 12 when it takes 12.
        self->dataChunkLength =
            std::min<int64_t>(self->dataChunkLength, static_cast<int64_t>(peripheral->maximumWriteValueLength(type)));
        if (type == BleWriteType::withoutResponse) {
            self->writeWithoutResponse();
            return;
        }
        // writeType() falls back to a write with response without looking at this property, so
        // support is checked here before the first chunk goes out.
        if ((tx->properties() & platform::BleProperty::write) == 0) {
            self->finish(
                TovoError::transportError("WriteWithResponse isn't supported for " + tx->uuid().uuidString()).error());
            return;
        }
        self->writeNextWithResponse();
    });
}

void BLESendDataRequest::writeWithoutResponse() {
    auto transport = std::dynamic_pointer_cast<BLETransport>(this->transport());
    auto tx = txCh.lock();
    if (!transport || !tx) {
        return;
    }
    const auto& peripheral = transport->peripheral();
    // The writes go back to back; their hand-over results are gathered so
    // that a lost link or a refused chunk ends the request with its error.
    struct Tally {
        size_t pending = 0;
        // A completion may run inside writeValue(). Pending would then fall to 0 after the first
        // chunk, and without this flag the request would finish with chunks still unwritten.
        bool loopDone = false;
        // The first failure is kept; later ones do not replace it.
        std::optional<platform::Error> failure;
    };
    auto tally = std::make_shared<Tally>();
    std::weak_ptr<BLESendDataRequest> weakSelf = std::static_pointer_cast<BLESendDataRequest>(shared_from_this());
    auto settle = [weakSelf, tally] {
        if (!tally->loopDone || tally->pending > 0) {
            return;
        }
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (tally->failure) {
            self->finish(*tally->failure);
        } else if (!self->awaitsAnswer()) {
            self->finish();
        }
    };
    while (auto chunk = nextChunk()) {
        if (peripheral->state() != BlePeripheralState::connected) {
            log("[tovo] [Req #" + std::to_string(thisId()) + "] link lost during write");
            // The request does not finish here: chunks already handed over must report first, and
            // settle() then passes this error on.
            tally->failure = TovoError::deviceNotConnected().error();
            break;
        }
        ++tally->pending;
        peripheral->writeValue(tx, *chunk, BleWriteType::withoutResponse, [tally, settle](platform::Result<void> result) {
            --tally->pending;
            if (!result && !tally->failure) {
                tally->failure = result.error();
            }
            settle();
        });
    }
    tally->loopDone = true;
    // Covers the cases where no completion is left to call settle(): an empty payload, a link lost
    // before the first chunk, or completions that all ran within the loop.
    settle();
}

void BLESendDataRequest::writeNextWithResponse() {
    auto transport = std::dynamic_pointer_cast<BLETransport>(this->transport());
    auto tx = txCh.lock();
    if (!transport || !tx) {
        return;
    }
    const auto& peripheral = transport->peripheral();
    // The link is checked only while bytes remain. Once the last chunk has its response, a link
    // lost since then does not turn the finished write into an error here.
    const bool more = dataOffset() < static_cast<int64_t>(payload_.size());
    if (more && peripheral->state() != BlePeripheralState::connected) {
        // Writing on would reconnect the peripheral behind the link's back.
        log("[tovo] [Req #" + std::to_string(thisId()) + "] link lost during write");
        finish(TovoError::deviceNotConnected().error());
        return;
    }
    auto chunk = nextChunk();
    if (!chunk) {
        if (!awaitsAnswer()) {
            finish();
        }
        return;
    }
    std::weak_ptr<BLESendDataRequest> weakSelf = std::static_pointer_cast<BLESendDataRequest>(shared_from_this());
    peripheral->writeValue(tx, *chunk, BleWriteType::withResponse, [weakSelf](platform::Result<void> result) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!result) {
            self->finish(result.error());
            return;
        }
        // The next chunk starts only after this response, so at most one write of the request is
        // under way and the order holds.
        self->writeNextWithResponse();
    });
}

}  // namespace tovo

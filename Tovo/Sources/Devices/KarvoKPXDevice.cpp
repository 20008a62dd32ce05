/*
 * Polls the reader for a card number and posts each number it gets as a scan. Turning constant
 * mode on starts a coroutine loop that sends a poll, awaits the answer, posts the card and sleeps
 * for tagSearchInterval. The loop runs while isPolling is set, the link is connected and its
 * generation is the current one. Turning the mode off or disconnecting only clears isPolling, so
 * the loop ends at its next check, not at once. A failed poll costs one round and does not end the
 * loop.
 */
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/KPX/KPXPoll.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/UnacceptedAnswer.hpp"

#include <cmath>

namespace tovo {

namespace karvo_kpx_device_detail {
namespace {

// Replaces the longer linkTimeout before each poll, so a poll left unanswered does not hold up the
// loop for that long.
constexpr double pollTimeout = 0.3;
constexpr double linkTimeout = 4.0;

void completeOnMain(const Device::Completion& complete, platform::Result<void> result) {
    if (!complete) {
        return;
    }
    platform::DispatchQueue::main()->async([complete, result = std::move(result)] { complete(result); });
}

}  // namespace
}  // namespace karvo_kpx_device_detail

KarvoKPXDevice::KarvoKPXDevice(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvoKPX);
    // The parameter hides the method of the same name and has already been moved from, hence
    // this->. A null transport fails the cast and is skipped.
    if (std::dynamic_pointer_cast<BLETransport>(this->transport())) {
        this->transport()->setReadWriteTimeout(karvo_kpx_device_detail::linkTimeout);
    }
}

platform::Value::Dictionary KarvoKPXDevice::options() const {
    auto options = Device::options();
    options["csnOutputFormat"] = platform::Value(static_cast<int64_t>(csnOutputFormat));
    options["tagSearchInterval"] = platform::Value(tagSearchInterval);
    return options;
}

void KarvoKPXDevice::setOptions(const platform::Value::Dictionary& options) {
    Device::setOptions(options);
    // A number that names no format falls back to hex, while a missing or non-numeric entry leaves
    // the current format alone.
    if (auto it = options.find("csnOutputFormat"); it != options.end() && it->second.isNumber()) {
        csnOutputFormat = scanDataFormat(*it->second.asInt()).value_or(ScanDataFormat::hex);
    }
    // A pause that is negative or not a number would poll without rest: such
    // a stored value is ignored.
    if (auto it = options.find("tagSearchInterval"); it != options.end() && it->second.isNumber()) {
        const double seconds = *it->second.asDouble();
        // Infinity is refused too, as the loop would never wake from such a pause; 0 is accepted.
        // A refused value leaves the earlier one in place.
        if (std::isfinite(seconds) && seconds >= 0) {
            tagSearchInterval = seconds;
        }
    }
}

// When the transport options are not applied, success is still reported, but constant mode is not
// touched and nothing is saved.
void KarvoKPXDevice::applyUserOptions(Completion complete) {
    if (!applyTransportOptionsIfConnected()) {
        karvo_kpx_device_detail::completeOnMain(complete, {});
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    enableConstantMode(true, [weakSelf, complete](platform::Result<void> result) {
        if (auto self = weakSelf.lock()) {
            DeviceManagerDelegate::shared()->saveOptions(self);
        }
        karvo_kpx_device_detail::completeOnMain(complete, std::move(result));
    });
}

void KarvoKPXDevice::enableConstantMode(bool on, Completion complete) {
    if (state() != ConnectionState::connected) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    if (on && !isConstantModeEnabled()) {
        log("[tovo] [KPX] cMode ON");
        setConstantModeEnabled(true);
        if (!isPolling) {
            isPolling = true;
            // Must precede startPolling, which reads it. If the mode goes off and on while loop 1
            // sleeps, isPolling is true again when it wakes, but the generation is now 2, so loop
            // 1 ends and only the new loop polls.
            ++pollingGeneration_;
            // Dropped once started: the loop runs to its end on its own.
            auto loop = startPolling();
            loop.start();
        }
    } else if (on) {
        log("[tovo] [KPX] cMode is already ON");
    } else if (isConstantModeEnabled()) {
        log("[tovo] [KPX] cMode OFF");
        isPolling = false;
        setConstantModeEnabled(false);
    } else {
        log("[tovo] [KPX] cMode is already OFF");
    }
    karvo_kpx_device_detail::completeOnMain(complete, {});
}

void KarvoKPXDevice::disconnect(Completion complete) {
    log("[tovo] [KPX] disconnect");
    // Cleared before the base class closes the link, so that no further round begins during the
    // disconnect.
    isPolling = false;
    Device::disconnect(std::move(complete));
}

void KarvoKPXDevice::transportReceiveNewData() {
    if (state() != ConnectionState::connected || !transport()) {
        return;
    }
    // Poll answers go to their request; whatever else arrives is only shown.
    logLazily([&] { return "[tovo] [KPX] buffer: " + transport()->quotedReceivedData(); });
}

// Gives the card number or throws platform::Error, the type pollingLoop catches, for a missing
// link, a failed send or an answer without a usable number.
platform::Task<std::string> KarvoKPXDevice::sendPollCommand() {
    auto link = transport();
    if (!link) {
        throw platform::Error(TovoError::deviceNotConnected().error());
    }
    log("[tovo] [KPX] send POLL");
    link->setReadWriteTimeout(karvo_kpx_device_detail::pollTimeout);
    // The awaiter is a named local: GCC 12 destroys temporaries inside a
    // co_await expression twice.
    auto answer = platform::awaitCallback<platform::Result<platform::Data>>(
        [link](std::function<void(platform::Result<platform::Data>)> done) {
            SendDataRequest::Check check = KPXPoll::isComplete;
            SendDataRequest::Completion complete = std::move(done);
            // Has to come before send, where both functions are moved away and would be left empty
            // for the watcher.
            UnacceptedAnswer::watch(check, complete);
            link->send(KPXPoll::frame(), std::move(check), std::move(complete));
        });
    platform::Result<platform::Data> result = co_await answer;
    if (!result) {
        throw platform::Error(result.error());
    }
    auto csn = KPXPoll::cardNumber(*result);
    if (!csn) {
        throw platform::Error(csn.error());
    }
    log("[tovo] [KPX] CSN: " + *csn);
    co_return *csn;
}

platform::Task<void> KarvoKPXDevice::startPolling() {
    // The loop takes a shared pointer and the generation by value, so both live in the coroutine
    // frame: the device cannot be destroyed while the loop is suspended, and a later increment
    // does not change the loop's own number.
    return pollingLoop(std::static_pointer_cast<KarvoKPXDevice>(shared_from_this()), pollingGeneration_);
}

platform::Task<void> KarvoKPXDevice::pollingLoop(std::shared_ptr<KarvoKPXDevice> self, uint64_t generation) {
    while (self->isPolling && self->state() == ConnectionState::connected && generation == self->pollingGeneration_) {
        try {
            auto poll = self->sendPollCommand();
            const std::string csn = co_await poll;
            log("[tovo] [KPX] POLL csn: " + csn);
            self->postCard(csn);
        } catch (const platform::Error& error) {
            if (TovoError::is(error, TovoErrorCode::deviceNoCurrentTag)) {
                log("[tovo] [KPX] POLL no tag");
            } else {
                log("[tovo] [KPX] POLL error: " + error.localizedDescription());
            }
        }
        // Outside the try block, so failed rounds pause as well; otherwise an error that returns
        // at once would make the loop spin.
        auto pause = platform::Task<>::sleep(self->tagSearchInterval);
        co_await pause;
    }
    log("[tovo] [KPX] POLL stopped");
}

void KarvoKPXDevice::postCard(const std::string& csn) {
    auto scan = std::make_shared<Scan>();
    scan->setTagType(TagType::unknown);
    // The ID holds the characters of the number, not the bytes they spell: "1A" is stored as two
    // characters. Only the data below is converted to the chosen format.
    scan->setTagID(platform::Data::fromString(csn));
    scan->setDataLabel(ScanDataType::csn);
    scan->setData(convertedHexTo(csn, csnOutputFormat));
    post(scan, false);
}

}  // namespace tovo

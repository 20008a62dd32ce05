/*
 * Turns the tag reports waiting in a device's receive buffer into posted scans, first reading TID
 * and user memory for each tag if those are switched on. With both off, the tags are converted and
 * posted at once. Otherwise an asynchronous pass runs: pause constant reading, walk the tags by
 * index, restore constant reading, post. The steps are chained callbacks that hold the device
 * weakly and stop once it is gone. The pass shares the device's current tag, so isReadingTags_
 * admits one pass at a time and is cleared when the tags are posted.
 */
#include "Tovo/Sources/Internal/DeviceProtocols/ReadingTidAndUserdataProtocol.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

namespace reading_protocol_detail {
namespace {

std::string printed(const ReadingTidAndUserdataProtocol::Tags& tags) {
    std::string text = "[";
    for (size_t i = 0; i < tags.size(); ++i) {
        text += (i ? ", " : "") + tags[i]->description();
    }
    return text + "]";
}

// Replaces the tag's hex data in place, so it must run once per tag: a second run would take
// converted text for hex. A tag without data is left as it is.
void convertData(Scan& tag, ScanDataFormat format) {
    if (const auto& data = tag.data()) {
        tag.setData(convertedHexTo(*data, format));
    }
}

// A missing key and a value that is not a number both give nullopt, which lets the caller keep its
// present setting.
std::optional<int64_t> numberAt(const platform::Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? it->second.asInt() : std::nullopt;
}

// A hook's continuation that runs exactly once: when the hook drops it
// uncalled (its request went with a closed link), it runs from the main
// queue, so that the pass goes on and posts its tags.
ReadingTidAndUserdataProtocol::Step once(ReadingTidAndUserdataProtocol::Step step) {
    // Its destructor runs when the last copy of the continuation goes, which is how a dropped
    // callback is noticed. A step still held then was never called.
    struct State {
        ReadingTidAndUserdataProtocol::Step step;
        ~State() {
            if (step) {
                platform::DispatchQueue::main()->async(std::move(step));
            }
        }
    };
    // Shared because std::function copies its target: a call through one copy uses up the step for
    // the others too.
    auto state = std::make_shared<State>();
    state->step = std::move(step);
    return [state] {
        // Emptied before the call, so that neither a nested call nor the destructor can run the
        // step again.
        if (auto step = std::exchange(state->step, nullptr)) {
            step();
        }
    };
}

}  // namespace
}  // namespace reading_protocol_detail

void ReadingTidAndUserdataProtocol::addReadingOptions(platform::Value::Dictionary& options) const {
    using platform::Value;
    options["epcOutputFormat"] = Value(static_cast<int64_t>(epcOutputFormat));
    options["tidOutputFormat"] = Value(static_cast<int64_t>(tidOutputFormat));
    options["tidLength"] = Value(tidLength);
    options["userdataOutputFormat"] = Value(static_cast<int64_t>(userdataOutputFormat));
    options["userdataLength"] = Value(userdataLength);
}

// Keys that are absent leave their fields unchanged. A format number that scanDataFormat does not
// know falls back to hex for EPC and user data, but to off for the TID, so no TID read is started
// by it.
void ReadingTidAndUserdataProtocol::setReadingOptions(const platform::Value::Dictionary& options) {
    namespace detail = reading_protocol_detail;
    if (auto raw = detail::numberAt(options, "epcOutputFormat")) {
        epcOutputFormat = scanDataFormat(*raw).value_or(ScanDataFormat::hex);
    }
    if (auto raw = detail::numberAt(options, "tidOutputFormat")) {
        tidOutputFormat = scanDataFormat(*raw).value_or(ScanDataFormat::off);
    }
    if (auto length = detail::numberAt(options, "tidLength")) {
        tidLength = *length;
    }
    if (auto raw = detail::numberAt(options, "userdataOutputFormat")) {
        userdataOutputFormat = scanDataFormat(*raw).value_or(ScanDataFormat::hex);
    }
    if (auto length = detail::numberAt(options, "userdataLength")) {
        userdataLength = *length;
    }
}

// Returns true when tags were taken from the buffer, even though in a pass they are posted later.
// The two early refusals come before the buffer is parsed, so they leave the reports in it.
bool ReadingTidAndUserdataProtocol::parseNewData(ScanDataFormat epc, ScanDataFormat tid, ScanDataFormat userdata) {
    Device& device = readingDevice();
    auto manager = DeviceManagerDelegate::shared();
    if (epc == ScanDataFormat::off && tid == ScanDataFormat::off && userdata == ScanDataFormat::off) {
        manager->postFailure(
            TovoError::other("Value read from " + device.name() + " but all posting types are disabled.").error(),
            nullptr);
        return false;
    }
    // A second pass would share currentTag with this one, so its replies
    // would land in the wrong tags.
    if (isReadingTags_) {
        return false;
    }
    const Tags tags = parseBufferForTags();
    logLazily([&] { return "[tovo] tags: " + reading_protocol_detail::printed(tags); });
    if (tags.empty()) {
        return false;
    }
    // The fields decide whether memory is read; the tid and userdata arguments are just the
    // formats handed to those reads.
    if (userdataOutputFormat == ScanDataFormat::off && tidOutputFormat == ScanDataFormat::off) {
        for (const auto& tag : tags) {
            reading_protocol_detail::convertData(*tag, epc);
            device.currentTag = tag;
            device.post(tag, false);
        }
        return true;
    }
    // Set before the pause, since data may arrive while its answer is awaited and must not begin
    // another pass.
    isReadingTags_ = true;
    manager->postNotify("Reading " + device.name(), std::nullopt);
    // Taken before the pause, so that the end of the pass knows the mode from before it.
    const bool wasConstantMode = device.isConstantModeEnabled();
    std::weak_ptr<Device> weakDevice = device.weak_from_this();
    auto start = [this, weakDevice, tags, epc, tid, userdata, wasConstantMode] {
        if (!weakDevice.lock()) {
            return;
        }
        readTagsData(tags, tid, userdata, [this, weakDevice, tags, epc, wasConstantMode] {
            if (weakDevice.lock()) {
                finishReadingTags(tags, epc, wasConstantMode);
            }
        });
    };
    if (device.state() == ConnectionState::connected) {
        pauseConstantReading(reading_protocol_detail::once(std::move(start)));
    } else {
        // Without a connection there is nothing to pause. The walk still runs, skips its reads and
        // ends in the posting step, which clears the flag.
        start();
    }
    return true;
}

void ReadingTidAndUserdataProtocol::readTagsData(const Tags& tags, ScanDataFormat tidFormat,
                                                 ScanDataFormat userdataFormat, Step complete) {
    readTag(std::make_shared<const Tags>(tags), 0, tidFormat, userdataFormat, std::move(complete));
}

// Handles one tag and calls itself with the next index from the last callback. With two tags,
// indexes 0 and 1 are read and index 2 calls complete. The list is shared and const, so the steps
// need not copy it.
void ReadingTidAndUserdataProtocol::readTag(std::shared_ptr<const Tags> tags, size_t index, ScanDataFormat tidFormat,
                                            ScanDataFormat userdataFormat, Step complete) {
    if (index >= tags->size()) {
        complete();
        return;
    }
    Device& device = readingDevice();
    // Must be set before the reads, which work on the current tag and take no tag argument.
    device.currentTag = (*tags)[index];
    std::weak_ptr<Device> weakDevice = device.weak_from_this();
    Step next = [this, weakDevice, tags, index, tidFormat, userdataFormat, complete] {
        if (weakDevice.lock()) {
            readTag(tags, index + 1, tidFormat, userdataFormat, complete);
        }
    };
    if (tidOutputFormat == ScanDataFormat::off) {
        readUserdataIfEnabled(userdataFormat, std::move(next));
        return;
    }
    // TID first, then user data from its callback, so that the two requests for a tag don't
    // overlap.
    readIfConnected(&ReadingTidAndUserdataProtocol::readTidOfCurrentTag, tidFormat,
                    [this, weakDevice, userdataFormat, next] {
                        if (weakDevice.lock()) {
                            readUserdataIfEnabled(userdataFormat, next);
                        }
                    });
}

void ReadingTidAndUserdataProtocol::readUserdataIfEnabled(ScanDataFormat outputFormat, Step complete) {
    if (userdataOutputFormat == ScanDataFormat::off) {
        complete();
        return;
    }
    readIfConnected(&ReadingTidAndUserdataProtocol::readUserdataOfCurrentTag, outputFormat, std::move(complete));
}

// A link lost in mid-pass skips the remaining reads but not the tags: done still runs, so the walk
// reaches its end and the tags are posted with what was read.
void ReadingTidAndUserdataProtocol::readIfConnected(void (ReadingTidAndUserdataProtocol::*read)(ScanDataFormat, Step),
                                                    ScanDataFormat format, Step done) {
    if (readingDevice().state() != ConnectionState::connected) {
        done();
        return;
    }
    (this->*read)(format, reading_protocol_detail::once(std::move(done)));
}

void ReadingTidAndUserdataProtocol::finishReadingTags(const Tags& tags, ScanDataFormat epcFormat,
                                                      bool restoreConstantMode) {
    Device& device = readingDevice();
    // Constant reading is switched back on just where it was on before and the link still stands;
    // otherwise the tags are posted directly.
    if (!restoreConstantMode || device.state() != ConnectionState::connected) {
        postReadTags(tags, epcFormat);
        return;
    }
    std::weak_ptr<Device> weakDevice = device.weak_from_this();
    restoreConstantReading(reading_protocol_detail::once([this, weakDevice, tags, epcFormat] {
        if (weakDevice.lock()) {
            postReadTags(tags, epcFormat);
        }
    }));
}

// Counts bytes, not whole reports: an unfinished report also gives true, and the new look may then
// find no tags.
bool ReadingTidAndUserdataProtocol::hasWaitingReports() {
    const auto& link = readingDevice().transport();
    return link && link->receivedDataSize() > 0;
}

void ReadingTidAndUserdataProtocol::postReadTags(const Tags& tags, ScanDataFormat epcFormat) {
    logLazily([&] { return "[tovo] tags2: " + reading_protocol_detail::printed(tags); });
    Device& device = readingDevice();
    for (const auto& tag : tags) {
        // The EPC is converted here, after the reads, so that it stays hex while they run.
        reading_protocol_detail::convertData(*tag, epcFormat);
        device.currentTag = tag;
        device.post(tag, false);
    }
    DeviceManagerDelegate::shared()->postNotifyHide();
    // Must come before the new look at the buffer is queued, as parseNewData turns data away while
    // the flag is set.
    isReadingTags_ = false;
    // Tags that came in during the pass waited for its end.
    if (device.state() == ConnectionState::connected && hasWaitingReports()) {
        std::weak_ptr<Device> weakDevice = device.weak_from_this();
        platform::DispatchQueue::main()->async([weakDevice] {
            if (auto self = weakDevice.lock()) {
                self->transportReceiveNewData();
            }
        });
    }
}

}  // namespace tovo

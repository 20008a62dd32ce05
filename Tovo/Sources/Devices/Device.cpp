/*
 * Connects a device over its transport, cuts the received bytes into frames, turns them into scans
 * and hands those on with the user's changes applied. Connecting runs transport set-up, device
 * set-up and the user's options in turn; disconnecting reads what is left, reports what is lost
 * and lets the transport go. Received bytes stay in the transport's buffer until an end byte
 * completes a frame. The connection state and transport_ gate most work, so a device whose
 * transport is gone fails or ignores requests. Delayed steps hold the device weakly and check it
 * again when they run.
 */
#include "Tovo/Sources/Devices/Device.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/TimerSource.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/ScanFrames.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/TypeName.hpp"
#include "Tovo/Sources/Util/UnacceptedAnswer.hpp"
#include "Tovo/Sources/Util/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <any>

namespace tovo {

using platform::Data;
using platform::DispatchQueue;
using platform::Result;
using platform::Value;

namespace {

// One wording for two callers: takeReceivedFrames logs runs that a later frame closed, and
// endReceiving logs the run still open when the link ends.
std::string droppedFramesLine(size_t run) {
    return "[tovo] [split] dropped " + std::to_string(run) + " received bytes that begin no frame";
}

std::string printed(const Result<void>& result) {
    return result ? "success(())" : "failure(" + result.error().description() + ")";
}

// Strings come out bare, without the quotes that a JSON dump would add, and dictionaries recurse.
// An empty dictionary gives "{}"; one with a = 1 and b = "x" gives "{ a: 1, b: x }".
std::string valueText(const Value& value) {
    if (value.type() == Value::Type::string) {
        return *value.asString();
    }
    if (value.type() == Value::Type::dictionary) {
        std::string text = "{";
        // The named local keeps the dictionary alive for the whole loop, since the loop variables
        // refer into it.
        const auto entries = value.asDictionary();
        for (const auto& [key, entry] : *entries) {
            // The text holds just "{" until the first entry is written, so a size above 1 means a
            // comma is due.
            text += (text.size() > 1 ? ", " : " ") + key + ": " + valueText(entry);
        }
        return text + (text.size() > 1 ? " }" : "}");
    }
    return value.toJson().dump();
}

// A missing key and an entry that is not a number both give nullopt, which setOptions takes as
// "keep the present value". A false that was really stored still comes through as false.
std::optional<bool> boolAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? it->second.asBool() : std::nullopt;
}

std::optional<int64_t> integerAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? it->second.asInt() : std::nullopt;
}

// Character counts of the scan-data modifications: no frame is longer than
// the receive buffer, so a larger count changes nothing more. A stored count
// outside the range (a damaged or hand-edited setting) is logged and
// replaced; the next save of the options stores the replacement.
std::optional<int64_t> countAt(const Value::Dictionary& options, std::string_view key) {
    auto value = integerAt(options, key);
    // An absent count must stay absent: returning 0 here would make setOptions reset a field that
    // the stored options never mentioned.
    if (!value) {
        return std::nullopt;
    }
    constexpr auto highest = static_cast<int64_t>(Device::receiveBufferLimit);
    const int64_t bounded = std::clamp<int64_t>(*value, 0, highest);
    if (bounded != *value) {
        log("[tovo] option " + std::string(key) + " " + std::to_string(*value) + " out of range 0..." +
            std::to_string(highest) + ", using " + std::to_string(bounded));
    }
    return bounded;
}

std::optional<std::string> textAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.type() == Value::Type::string ? it->second.asString() : std::nullopt;
}

// Completions are optional in this class, and calling an empty std::function throws, so answers go
// through this check.
void complete(const Device::Completion& completion, Result<void> result) {
    if (completion) {
        completion(std::move(result));
    }
}

}  // namespace

const std::vector<uint8_t>& Device::baseTrimBytes() {
    // Built on the first call and kept for the life of the program, so callers may hold the
    // reference.
    static const std::vector<uint8_t> bytes{0x00, 0x02, 0x03, 0x09, 0x0D, 0x0A};
    return bytes;
}

// Members are initialised in the order they are declared, and the deviceName field comes before
// name_. The field has therefore copied the parameter before name_ may move from it. Without a
// given name, both hold the device name.
Device::Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport)
    : deviceName(deviceName), transport_(std::move(transport)), name_(name ? std::move(*name) : std::move(deviceName)) {}

// shared_from_this() works only once a shared_ptr owns the object, so this cannot be done in the
// constructor. A driver that overrides it has to call this version, or the transport gets no
// delegate from here.
void Device::didInit() {
    if (transport_) {
        transport_->setDelegate(shared_from_this());
    }
    log("[tovo] [DEVICE] init: " + description());
}

// Virtual calls made from here reach Device's own versions, because the driver's part is already
// destroyed. The logged description therefore lacks whatever a driver adds.
Device::~Device() {
    log("[tovo] [DEVICE] deinit: " + description());
    if (constantReadModeTimer_) {
        constantReadModeTimer_->cancel();
    }
    // No shared_ptr to the device can be made any more, so the callback captures nothing. The
    // member is emptied first, and the local keeps the transport alive until the disconnect call
    // has returned.
    if (auto transport = std::exchange(transport_, nullptr)) {
        transport->disconnect([](Result<void>) {});
    }
}

// Identity

DeviceTransportType Device::transportType() const {
    return transport_ ? transport_->transportType() : DeviceTransportType::unknown;
}

// operator== compares these values, so for a device without a transport, or whose transport has no
// identifier yet, equality rests on the identifying name.
DeviceIdentifier Device::identifier() const {
    if (transport_) {
        if (auto identifier = transport_->identifier()) {
            return *identifier;
        }
    }
    return DeviceIdentifier::unknown(identifyingName());
}

std::string Device::description() const {
    std::string text = typeName(*this) + ": " + std::string(tovo::description(deviceType())) + ", name:" + name_ +
                       ", deviceName: " + deviceName + "\n\tserialNumber:" + serialNumber +
                       ", firmware: " + firmwareVersion.value_or("nil") + "\n\tbatteryServiceEnabled: ";
    // True only with a transport present, which is what lets the battery lines below use
    // transport_ without another check.
    const bool batteryEnabled = transport_ && transport_->hasBatteryClient() && transport_->isBatteryClientEnabled();
    text += batteryEnabled ? "true" : "false";
    if (batteryEnabled) {
        text += "(level: " + std::to_string(transport_->batteryPercentage()) +
                ", powerState: " + transport_->batteryPowerStateDescription() + ")";
    }
    text += "\n\tcurrent tag: " + (currentTag ? "Optional(" + currentTag->description() + ")" : std::string("nil"));
    text += "\n\ttransport: " + (transport_ ? "Optional(" + transport_->description() + ")" : std::string("nil"));
    text += "\n\toptions: " + valueText(Value(options()));
    return text;
}

// Options

Value::Dictionary Device::options() const {
    // These entries are always written; the optional ones below are left out while unset. name,
    // serialNumber, transportType and bluetoothAddress are written for the store, but setOptions
    // below does not read them back.
    Value::Dictionary options{
        {"name", Value(name_)},
        {"serialNumber", Value(serialNumber)},
        {"deviceType", Value(std::string(tovo::description(deviceType())))},
        {"transportType", Value(static_cast<int64_t>(transportType()))},
        {"endFlag", Value(static_cast<int64_t>(endFlag))},
        {"scanDataPostFormat", Value(static_cast<int64_t>(scanDataPostFormat))},
        {"postScanTriggerOnly", Value(postScanTriggerOnly)},
        {"fixedSymbolsEnabled", Value(fixedSymbolsEnabled)},
        {"fixedSymbolsCount", Value(fixedSymbolsCount)},
        {"clipEnabled", Value(clipEnabled)},
        {"clipAtStart", Value(clipAtStart)},
        {"clipAtEnd", Value(clipAtEnd)},
        {"clipCsn", Value(clipCsn)},
        {"clipTid", Value(clipTid)},
        {"clipUserdata", Value(clipUserdata)},
        {"clipNdefText", Value(clipNdefText)},
        {"clipLeadingZeros", Value(clipLeadingZeros)},
        {"scanPrefix", Value(scanPrefix)},
        {"scanPostfix", Value(scanPostfix)},
        {"dataEncoding", Value(static_cast<int64_t>(dataEncoding.rawValue()))},
    };
    if (bluetoothAddress) {
        options.emplace("bluetoothAddress", Value(*bluetoothAddress));
    }
    if (startFlag) {
        options.emplace("startFlag", Value(static_cast<int64_t>(*startFlag)));
    }
    if (triggerCommand) {
        options.emplace("triggerCommand", Value(triggerCommand->jsonText()));
    }
    if (transport_) {
        options.emplace("transportOptions", Value(transport_->options()));
    }
    if (soundOnScan) {
        options.emplace("soundOnScan", Value(*soundOnScan));
    }
    return options;
}

// Each key is taken on its own: a missing or wrongly typed entry leaves its field as it was, so a
// partial dictionary is a valid update. A new option needs its key both here and in options().
void Device::setOptions(const Value::Dictionary& options) {
    if (auto text = textAt(options, "deviceType")) {
        // An unknown type name keeps the present type, unlike an unknown scanDataPostFormat below,
        // which falls back to hex.
        if (auto type = tovo::deviceType(*text)) {
            deviceType_ = *type;
        }
    }
    // A stored -1 stands for no flag and is skipped, because masking would turn it into 0xFF.
    // Other values keep their low byte: 269 (0x10D) becomes 0x0D.
    if (auto flag = integerAt(options, "startFlag"); flag && *flag != -1) {
        startFlag = static_cast<uint8_t>(*flag & 0xFF);
    }
    if (auto flag = integerAt(options, "endFlag")) {
        endFlag = static_cast<uint8_t>(*flag & 0xFF);
    }
    if (auto format = integerAt(options, "scanDataPostFormat")) {
        scanDataPostFormat = scanDataFormat(*format).value_or(ScanDataFormat::hex);
    }
    if (auto value = boolAt(options, "postScanTriggerOnly")) postScanTriggerOnly = *value;
    // Empty text keeps the present command. Text that does not decode replaces it with a default
    // TriggerCommand, so the pointer is not null after this branch.
    if (auto text = textAt(options, "triggerCommand"); text && !text->empty()) {
        auto decoded = TriggerCommand::fromJson(*text);
        triggerCommand = std::make_shared<TriggerCommand>(decoded.value_or(TriggerCommand()));
    }
    if (auto value = boolAt(options, "fixedSymbolsEnabled")) fixedSymbolsEnabled = *value;
    if (auto value = countAt(options, "fixedSymbolsCount")) fixedSymbolsCount = *value;
    if (auto value = boolAt(options, "clipEnabled")) clipEnabled = *value;
    if (auto value = countAt(options, "clipAtStart")) clipAtStart = *value;
    if (auto value = countAt(options, "clipAtEnd")) clipAtEnd = *value;
    if (auto value = boolAt(options, "clipCsn")) clipCsn = *value;
    if (auto value = boolAt(options, "clipTid")) clipTid = *value;
    if (auto value = boolAt(options, "clipUserdata")) clipUserdata = *value;
    if (auto value = boolAt(options, "clipNdefText")) clipNdefText = *value;
    if (auto value = boolAt(options, "clipLeadingZeros")) clipLeadingZeros = *value;
    // Transport options reach only a transport that exists at this moment; without one they are
    // skipped, not kept for later.
    if (const auto it = options.find("transportOptions");
        it != options.end() && it->second.type() == Value::Type::dictionary && transport_) {
        transport_->setOptions(*it->second.asDictionary());
    }
    if (auto text = textAt(options, "scanPrefix")) scanPrefix = *text;
    if (auto text = textAt(options, "scanPostfix")) scanPostfix = *text;
    if (auto text = textAt(options, "soundOnScan")) soundOnScan = *text;
    // The value is stored signed but used unsigned, so a negative one is refused: the cast would
    // turn it into a huge encoding number.
    if (auto raw = integerAt(options, "dataEncoding"); raw && *raw >= 0) {
        dataEncoding = TextEncoding(static_cast<uint64_t>(*raw));
    }
}

void Device::setDirty(bool dirty) {
    isDirty_ = dirty;
    auto manager = DeviceManagerDelegate::shared();
    // The flag is already stored at this point; only the two notifications are held back while the
    // manager has stopped sending scans.
    if (manager->stopSendingScans()) {
        return;
    }
    auto self = shared_from_this();
    // Capturing by reference is enough because the call returns only after the block has run.
    carrowin::safeMainSync([&] { manager->sendDeviceOptionsUpdateEvent(self); });
    manager->post("DeviceOptionsUpdated", platform::UserInfo{{"device", std::any(self)}});
}

Data Device::readBuffer() const {
    return transport_ ? transport_->receivedData() : Data();
}

void Device::setReadBuffer(Data data) {
    if (transport_) {
        transport_->setReceivedData(std::move(data));
    }
}

double Device::readTimeout() const {
    return transport_ ? transport_->readWriteTimeout() : 0;
}

void Device::setReadTimeout(double seconds) {
    if (transport_) {
        transport_->setReadWriteTimeout(seconds);
    }
}

void Device::setLastError(std::optional<platform::Error> error) {
    lastError_ = std::move(error);
    log("[tovo] lastError: " + (lastError_ ? lastError_->localizedDescription() : std::string("nil")));
}

std::vector<ScanDataFormat> Device::supportedPostFormats() const {
    return {ScanDataFormat::hex, ScanDataFormat::hexLowercase, ScanDataFormat::ascii, ScanDataFormat::unchanged};
}

bool Device::supportsSerialPortOptions() const {
    return transport_ && transport_->transportType() == DeviceTransportType::serial;
}

// Battery

bool Device::supportBatteryService() const {
    return transport_ && transport_->hasBatteryClient();
}

// -1 means that there is no battery client, so callers have to tell it apart from a real level of
// 0.
int64_t Device::batteryPercentage() const {
    return supportBatteryService() ? transport_->batteryPercentage() : -1;
}

std::string Device::batteryPowerState() const {
    return supportBatteryService() ? transport_->batteryPowerStateDescription() : "unknown";
}

void Device::transportDidUpdateBattery() {
    DeviceManagerDelegate::shared()->postUpdatedBatteryInfo(shared_from_this());
}

// Connection life cycle

void Device::connect(Completion completion) {
    if (!transport_) {
        log("[tovo] !!! transport is nil");
        complete(completion, std::unexpected(TovoError::transportError("Transport not created").error()));
        return;
    }
    // Any state but disconnected is answered with success at once, connecting included, so a
    // second call during a running connect starts no second sequence.
    if (state() != ConnectionState::disconnected) {
        log("[tovo] already connected");
        complete(completion, {});
        return;
    }
    // Set before the delay, so that the check above already holds for calls that come within the
    // half second.
    setState(ConnectionState::connecting);
    // Shared, so that a step that finds the device or its transport gone can
    // still answer the caller.
    auto shared = std::make_shared<Completion>(std::move(completion));
    auto gone = [shared] { complete(*shared, std::unexpected(TovoError::deviceNotConnected().error())); };
    // The pending steps hold the device weakly, so a connect under way does not keep alive a
    // device that everyone else has released. Each step locks the pointer again and answers
    // through gone() if that fails.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    carrowin::after(0.5, [weakSelf, shared, gone] {
        auto self = weakSelf.lock();
        if (!self || !self->transport_) {
            gone();
            return;
        }
        self->transport_->setup([weakSelf, shared, gone](Result<void> transportResult) {
            log("[tovo] Transport setup is " + printed(transportResult));
            auto self = weakSelf.lock();
            if (!self) {
                gone();
                return;
            }
            self->setup([weakSelf, shared, gone](Result<void> setupResult) {
                auto self = weakSelf.lock();
                if (!self) {
                    gone();
                    return;
                }
                self->finishConnect(shared, std::move(setupResult));
            });
        });
    });
}

// The last part of connect(), run when the device's set-up has answered. The state becomes
// connected before the options are applied because applyTransportOptionsIfConnected() acts only in
// that state.
void Device::finishConnect(const std::shared_ptr<Completion>& shared, Result<void> setupResult) {
    setState(setupResult ? ConnectionState::connected : ConnectionState::disconnected);
    log("[tovo] Device setup is " + printed(setupResult));
    std::weak_ptr<Device> weakSelf = weak_from_this();
    if (!setupResult) {
        // The state is already disconnected here, so disconnect() posts no readings from the
        // failed set-up. The caller gets the set-up error whatever the disconnect itself reports,
        // and gets it only once that has finished.
        disconnect([shared, error = setupResult.error()](Result<void>) { complete(*shared, std::unexpected(error)); });
        return;
    }
    auto manager = DeviceManagerDelegate::shared();
    if (!manager->applyDeviceDefaultSettingsOnConnect()) {
        log("[tovo] no options applied");
        // Bytes left from the set-up exchange are thrown away before the caller is told of
        // success, so they cannot be read as the start of the first scan.
        emptyTransportBuffer();
        applyTransportOptionsIfConnected();
        manager->saveOptions(shared_from_this());
        connectionDate = platform::Date(platform::Clock::current()->wallNow());
        complete(*shared, {});
        return;
    }
    // From here the result of applying the options decides the outcome: a failure sets the state
    // back and closes the link, although the device's set-up had succeeded.
    applyUserOptions([weakSelf, shared](Result<void> result) {
        auto self = weakSelf.lock();
        if (!self) {
            complete(*shared, std::unexpected(TovoError::deviceNotConnected().error()));
            return;
        }
        log("[tovo] options applied: " + printed(result));
        self->emptyTransportBuffer();
        self->setState(result ? ConnectionState::connected : ConnectionState::disconnected);
        log("[tovo] state: " + std::string(tovo::description(self->state())));
        if (!result) {
            self->disconnect([shared, error = result.error()](Result<void>) { complete(*shared, std::unexpected(error)); });
            return;
        }
        self->connectionDate = platform::Date(platform::Clock::current()->wallNow());
        complete(*shared, {});
    });
}

namespace {
// The awaiter is a named local: GCC 12 destroys temporaries inside a
// co_await expression twice.
platform::Task<void> connectTask(std::shared_ptr<Device> device) {
    // The lambda and the coroutine's own parameter both hold the device strongly, so unlike the
    // callback form, an awaited connect keeps it alive until the answer comes.
    auto awaiter = platform::awaitCallback<Result<void>>(
        [device](std::function<void(Result<void>)> done) { device->connect(std::move(done)); });
    Result<void> result = co_await awaiter;
    if (!result) {
        throw platform::Error(result.error());
    }
}
}  // namespace

// Passing shared_from_this() to a free coroutine makes its frame own the device; a member
// coroutine would hold only a bare this pointer.
platform::Task<void> Device::connect() {
    return connectTask(shared_from_this());
}

void Device::emptyTransportBuffer() {
    if (!transport_) {
        return;
    }
    // Taking the data also empties the buffer, so the count and the removal are one step.
    const size_t dropped = transport_->takeReceivedData().size();
    if (dropped > 0) {
        log("[tovo] dropped " + std::to_string(dropped) + " received bytes that came before the end of connect");
    }
}

// The order matters: whole readings are posted first, then the unfinished rest is counted and
// dropped, then the link closes. After success the device has no transport, so a second call fails
// with deviceNotConnected and connect() needs setTransport() first.
void Device::disconnect(Completion completion) {
    if (!transport_) {
        // Already disconnected: the transport went with the last disconnect.
        complete(completion, std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    readBeforeTheEnd();
    endReceiving();
    std::weak_ptr<Device> weakSelf = weak_from_this();
    auto shared = std::make_shared<Completion>(std::move(completion));
    transport_->disconnect([weakSelf, shared](Result<void> result) {
        auto self = weakSelf.lock();
        if (!self) {
            // With the device gone there is no state, timer or manager entry to update, but the
            // caller still gets the transport's result.
            complete(*shared, std::move(result));
            return;
        }
        self->stopConstantReadTimer();
        if (self->state() != ConnectionState::disconnected) {
            self->setState(ConnectionState::disconnected);
            log("[tovo] disconnected '" + self->name_ + "'");
        } else {
            log("[tovo] already disconnected '" + self->name_ + "'");
        }
        // The manager is told while the device still has its transport, so a handler that runs at
        // once can still read the transport type or identifier.
        DeviceManagerDelegate::shared()->deviceDidDisconnect(self);
        // Bytes that came while the link closed go with the link: told too.
        self->endReceiving();
        self->transport_.reset();
        // The answer is queued on the main queue, so it runs after this callback has returned and
        // the device has let go of its link.
        DispatchQueue::main()->async([shared, result = std::move(result)]() mutable { complete(*shared, std::move(result)); });
    });
}

// Takes no completion and keeps transport_, unlike disconnect(), so the same device can connect
// again over it. State, timer and manager are updated before the call returns.
void Device::cancelConnection() {
    readBeforeTheEnd();
    endReceiving();
    if (transport_) {
        transport_->cancelConnection();
    }
    stopConstantReadTimer();
    setState(ConnectionState::disconnected);
    log("[tovo] disconnected (cancel) '" + name_ + "'");
    DeviceManagerDelegate::shared()->deviceDidDisconnect(shared_from_this());
}

// The result tells whether the link took the options. On false they have been saved here instead;
// on true saving is left to the caller, as applyUserOptions() does.
bool Device::applyTransportOptionsIfConnected() {
    if (state() == ConnectionState::connected && transport_) {
        transport_->applyOptions(nullptr);
        return true;
    }
    DeviceManagerDelegate::shared()->saveOptions(shared_from_this());
    return false;
}

void Device::applyUserOptions(Completion completion) {
    if (applyTransportOptionsIfConnected()) {
        DeviceManagerDelegate::shared()->saveOptions(shared_from_this());
    }
    // Queued even though nothing is left to wait for, so the completion does not run inside the
    // caller's own call. The base version always reports success.
    DispatchQueue::main()->async([completion = std::move(completion)] { complete(completion, {}); });
}

bool Device::setScanningCredentialsTypes(const platform::Value::Array&) { return false; }

// The base device has no set-up commands, so it answers at once, before the call returns.
void Device::setup(Completion completion) {
    complete(completion, {});
}

// Receiving and posting

Device::ReceivedFrames Device::takeReceivedFrames(std::optional<uint8_t> startByte, uint8_t endByte,
                                                  const std::vector<uint8_t>& trim,
                                                  const std::function<bool(const Data&)>& dropWhole,
                                                  const BeforeCut& beforeCut) {
    ReceivedFrames cut;
    if (!transport_) {
        return cut;
    }
    std::optional<std::string> overflow;
    std::vector<size_t> droppedRuns;
    size_t droppedWhole = 0;
    // One step on the buffer, so that bytes appended meanwhile are kept.
    const bool sameEndByte = searchedEndFlag_ == endByte;
    // The comparison above must come first. Once the end byte has changed, bytes searched for the
    // old one may hold the new one, so they are searched again from the start.
    searchedEndFlag_ = endByte;
    // Each arrival's lines follow the link's bound on quoted arrivals.
    const auto quoteLine = [link = transport_](const std::function<std::string()>& line) {
        link->logWhileQuoting(line);
    };
    // Log lines for dropped bytes are collected in locals inside this callback and written after
    // it, which keeps the work on the shared buffer short.
    transport_->splitReceivedData(endByte, [&](Data buffer, size_t& searched) {
        if (dropWhole && dropWhole(buffer)) {
            droppedWhole = buffer.size();
            searched = 0;
            if (isLogging()) {
                cut.restText = std::string();
            }
            return Data();
        }
        const size_t known = sameEndByte ? searched : 0;
        if (beforeCut) {
            // Runs before the search for frames, so bytes it takes out can end up neither in a
            // frame nor in the rest.
            beforeCut(buffer, known);
        }
        // droppedFramesRun_ goes in by pointer because a run of stray bytes can span several
        // arrivals. Its count carries over from call to call until a frame closes it or
        // endReceiving() reports it.
        auto split = getScans(std::move(buffer), startByte, endByte, trim, known, quoteLine, &droppedFramesRun_);
        cut.frames = std::move(split.frames);
        droppedRuns = std::move(split.droppedRuns);
        Data rest = std::move(split.rest);
        // This may shorten the rest, so the text for the log and the searched count are both taken
        // after it.
        overflow = receiveBound_.dropRun(rest);
        if (isLogging() && transport_->quotingArrivals()) {
            cut.restText = logQuote(rest);
        }
        // The rest never holds the end byte.
        searched = rest.size();
        return rest;
    });
    if (droppedWhole > 0) {
        log("[tovo] dropped " + std::to_string(droppedWhole) + " received bytes of a bare prompt");
    }
    for (const size_t run : droppedRuns) {
        log(droppedFramesLine(run));
    }
    if (overflow) {
        log(*overflow);
    }
    return cut;
}

void Device::readBeforeTheEnd() {
    // The delivery of the last arrival may still wait on the main queue: the
    // whole readings it brought are posted now, so that only what never
    // ended is told as dropped.
    if (transport_ && state() == ConnectionState::connected && shouldParseForScans() &&
        transport_->receivedDataSize() > 0) {
        transportReceiveNewData();
    }
}

void Device::endReceiving() {
    if (droppedFramesRun_ > 0) {
        // exchange() sets the count back to 0 while reading it, so the second call that
        // disconnect() makes does not report the same bytes again.
        log(droppedFramesLine(std::exchange(droppedFramesRun_, 0)));
    }
    if (!transport_) {
        return;
    }
    const size_t waiting = transport_->takeReceivedData().size();
    if (waiting > 0) {
        // searchedEndFlag_ is empty until a first search has run, and then there is no end byte to
        // name.
        const std::string end = searchedEndFlag_ ? "end byte " + endByteName(*searchedEndFlag_) : "their end";
        log("[tovo] dropped " + std::to_string(waiting) + " received bytes that wait for " + end +
            " as the link ends");
    }
}

// With the default list 0x0D gives "CR", while a byte that is not listed, such as 0x1B, gives its
// hex text.
std::string Device::endByteName(uint8_t byte) const {
    for (const auto& [name, flag] : allowedEndFlags) {
        if (flag == byte) {
            return name;
        }
    }
    return Data{byte}.hexString();
}

void Device::transportReceiveNewData() {
    if (!transport_) {
        return;
    }
    postReceivedFrames(takeReceivedFrames(startFlag, endFlag, baseTrimBytes()));
}

// All scans are built before the first one is posted, and they are posted in the order their
// frames arrived.
void Device::postReceivedFrames(ReceivedFrames cut) {
    std::vector<std::shared_ptr<Scan>> scans;
    for (auto& frame : cut.frames) {
        auto scan = std::make_shared<Scan>();
        scan->setTagType(TagType::barcode);
        scan->setDataLabel(ScanDataType::barcode);
        std::optional<std::string> text = dataEncoding.decode(frame);
        // Bytes that do not decode in the chosen encoding leave the data unset, but the scan is
        // still posted, with the raw frame as its tag ID.
        scan->setData(text ? std::optional(convertedHexTo(*text, scanDataPostFormat)) : std::nullopt);
        // The frame is moved away here, so this has to stay after the decoding above.
        scan->setTagID(std::move(frame));
        scans.push_back(std::move(scan));
    }
    for (const auto& scan : scans) {
        post(scan, false);
    }
    if (cut.restText) {
        transport_->logWhileQuoting([&] { return "[tovo] rest of buffer: " + *cut.restText; });
    }
}

// The steps run in a fixed order: clip both ends, strip leading zeros, pad with zeros, then add
// postfix and prefix. For "A00123Z" with one character clipped at each end and a fixed length of
// 6, stripping gives "123" and padding gives "000123". Missing or empty text comes back as it is,
// without a prefix.
std::optional<std::string> Device::modified(const std::optional<std::string>& text) const {
    if (!text || text->empty()) {
        return text;
    }
    std::string result = *text;
    // The fields are public: whatever was stored in them, no count below 0
    // or beyond the text (or the receive buffer, for the fixed length) is
    // acted on, and their sum cannot overflow.
    const auto limit = static_cast<int64_t>(receiveBufferLimit);
    const int64_t atStart = std::clamp<int64_t>(clipAtStart, 0, limit);
    const int64_t atEnd = std::clamp<int64_t>(clipAtEnd, 0, limit);
    const int64_t fixedCount = std::clamp<int64_t>(fixedSymbolsCount, 0, limit);
    const bool clipping = clipEnabled && atStart + atEnd > 0;
    const bool counting = clipping || clipLeadingZeros || fixedSymbolsEnabled;
    if (counting) {
        // Counts apply to characters, not bytes, so clipping cannot cut a multi-byte UTF-8
        // character in half.
        auto characters = utf8::characters(result);
        if (clipping) {
            const auto count = static_cast<int64_t>(characters.size());
            // Clipping as much as the text holds, or more, leaves nothing: "AB" with 1 and 1
            // becomes empty. Without this branch the second erase could reach before the
            // beginning.
            if (atStart + atEnd >= count) {
                characters.clear();
            } else {
                characters.erase(characters.begin(), characters.begin() + atStart);
                characters.erase(characters.end() - atEnd, characters.end());
            }
        }
        if (clipLeadingZeros && !characters.empty()) {
            const auto first = std::ranges::find_if(characters, [](std::string_view c) {
                // The length is given because a string_view built from the bare literal would stop
                // at the NUL and be empty. NUL characters thus count as leading zeros too.
                return c != "0" && c != std::string_view("\0", 1);
            });
            // Text made only of zeros is kept whole: "000" stays "000" instead of vanishing.
            if (first != characters.end()) {
                characters.erase(characters.begin(), first);
            }
        }
        std::string joined;
        // The fixed length only pads: "12" with a count of 5 becomes "00012", while longer text is
        // not cut. Prefix and postfix come later and are not counted.
        if (fixedSymbolsEnabled && static_cast<int64_t>(characters.size()) < fixedCount) {
            joined.assign(static_cast<size_t>(fixedCount - static_cast<int64_t>(characters.size())), '0');
        }
        for (const auto character : characters) {
            joined += character;
        }
        result = std::move(joined);
    }
    if (!scanPostfix.empty()) {
        result += scanPostfix;
    }
    if (!scanPrefix.empty()) {
        result = scanPrefix + result;
    }
    return result;
}

// Each part has its own switch, and all of them share the same modifications. Running it twice on
// one scan would clip again and double the prefix, so a scan must pass through here once.
void Device::update(Scan& scan) const {
    if (clipCsn) {
        scan.setData(modified(scan.data()));
    }
    if (clipTid) {
        scan.setTid(modified(scan.tid()));
    }
    if (clipUserdata) {
        scan.setUserdata(modified(scan.userdata()));
    }
    if (clipNdefText && scan.ndef()) {
        // Text records get the modified text; every other record (URIs
        // above all) stays as it was instead of being lost.
        auto message = NDEFMessage::create();
        // The result goes into a new message, so the records being read do not change during the
        // loop.
        for (const auto& record : scan.ndef()->records) {
            const auto text = record.textFromPayload();
            if (!text) {
                message->records.push_back(record);
                continue;
            }
            // The record's own language is carried over, with "en" when it has none; the text
            // itself is written back as UTF-8.
            const auto language = record.languageFromPayload().value_or("en");
            if (auto rebuilt = NDEFRecord::text(modified(text).value_or(""), NDEFRecord::TextEncoding::utf8, language)) {
                message->records.push_back(std::move(*rebuilt));
            }
        }
        scan.setNdef(std::move(message));
    }
    logLazily([&] { return "[tovo] Modified: [" + scan.description() + "]"; });
}

// Decides between the two ways out: a filtered event, or the scan queue after update(). currentTag
// is set in both cases and shares the scan object, so on the second way it shows the modified text
// too.
void Device::post(const std::shared_ptr<Scan>& scan, bool isTriggered) {
    currentTag = scan;
    if (auto link = transport()) {
        link->endUnquotedArrivals();
    }
    auto manager = DeviceManagerDelegate::shared();
    auto self = shared_from_this();
    // With postScanTriggerOnly on, a scan nobody triggered goes out only as a filtered event, with
    // its data unmodified.
    if (!isTriggered && postScanTriggerOnly) {
        if (manager->stopSendingScans()) {
            return;
        }
        carrowin::safeMainSync([&] { manager->sendFilteredEvent(scan, self); });
        manager->post("FilteredScan", platform::UserInfo{{"scan", std::any(scan)}, {"device", std::any(self)}});
        return;
    }
    // Must come before the queue gets the scan, so that whatever handles it there sees the final
    // text.
    update(*scan);
    if (auto queue = manager->scanQueue()) {
        queue->add(scan, self);
    }
}

// Triggering and sending

bool Device::canTriggerReading(TriggerReadType dataType) const {
    if (dataType == TriggerReadType::rfid) {
        return false;
    }
    return triggerCommand && (!triggerCommand->command.empty() || triggerCommand == TriggerCommand::custom());
}

void Device::triggerReading(TriggerReadType dataType) {
    // The check also ensures that triggerCommand is not null before it is used. A driver that
    // overrides canTriggerReading() alone must keep that true.
    if (canTriggerReading(dataType) && transport_) {
        transport_->send(triggerCommand->data(), nullptr, nullptr);
    }
}

// Sends without any answer: lacking a transport, the bytes are dropped and the caller is not told.
// The overloads with a completion report deviceNotConnected instead.
void Device::send(const Data& data) {
    if (transport_) {
        transport_->send(data, nullptr, nullptr);
    }
}

void Device::send(const Data& data, Completion completion) {
    if (!transport_) {
        complete(completion, std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    transport_->send(data, nullptr, [completion = std::move(completion)](Result<Data> result) {
        // The response bytes are discarded; this overload tells only success or the error.
        complete(completion, result ? Result<void>() : Result<void>(std::unexpected(result.error())));
    });
}

void Device::send(const Data& data, Check checkResponse, DataCompletion completion) {
    if (!transport_) {
        if (completion) {
            completion(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    // Has to come before the next line, which moves both the check and the completion away.
    UnacceptedAnswer::watch(checkResponse, completion);
    transport_->send(data, std::move(checkResponse), std::move(completion));
}

// Constant-read mode

void Device::enableConstantMode(bool on, Completion completion) {
    if (state() != ConnectionState::connected) {
        complete(completion, std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    if (!canTriggerReading(TriggerReadType::barcode) && !canTriggerReading(TriggerReadType::rfid)) {
        complete(completion, std::unexpected(TovoError::notSupported(name_ + " doesn't support read trigger").error()));
        return;
    }
    if (!supportsConstantReadMode()) {
        complete(completion,
                 std::unexpected(TovoError::notSupported(name_ + " doesn't support read constant mode").error()));
        return;
    }
    if (on && !isConstantModeEnabled_) {
        // The qualified name calls this class's timer directly, even when a driver overrides
        // startConstantReadTimer().
        Device::startConstantReadTimer();
        isConstantModeEnabled_ = true;
    } else if (!on && isConstantModeEnabled_) {
        stopConstantReadTimer();
    }
    complete(completion, {});
}

void Device::startConstantReadTimer() {
    if (constantReadModeTimer_) {
        constantReadModeTimer_->cancel();
    }
    // Chosen once, when the timer starts, with barcode preferred; a later change in what the
    // device can trigger does not alter a running timer.
    const TriggerReadType type =
        canTriggerReading(TriggerReadType::barcode) ? TriggerReadType::barcode : TriggerReadType::rfid;
    constantReadModeTimer_ = platform::TimerSource::create(DispatchQueue::main());
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // The device owns the timer and the timer owns this handler, so a strong pointer here would
    // form a cycle and the device would never be destroyed.
    constantReadModeTimer_->setEventHandler([weakSelf, type] {
        if (auto self = weakSelf.lock()) {
            self->triggerReading(type);
        }
    });
    // The first trigger comes 0.8 seconds after the start, then one every 0.8 seconds.
    constantReadModeTimer_->schedule(0.8, 0.8);
    constantReadModeTimer_->resume();
}

// May be called with no timer running, as disconnect() and cancelConnection() do; the mode flag is
// cleared either way.
void Device::stopConstantReadTimer() {
    if (constantReadModeTimer_) {
        constantReadModeTimer_->cancel();
        constantReadModeTimer_.reset();
    }
    isConstantModeEnabled_ = false;
}

// Tag operations

namespace {
// A template because the completions differ: reads answer with a scan, writes with nothing. An
// error converts to either result type.
template <class C>
void notSupported(const C& completion, const std::string& message) {
    if (completion) {
        completion(std::unexpected(TovoError::notSupported(message).error()));
    }
}
}  // namespace

// This and the other base tag operations ignore their arguments and answer before returning. The
// message uses the virtual deviceType(), so it names the driver's type.
void Device::readEPC(ScanDataFormat, ScanCompletion completion) {
    notSupported(completion, "EPC reading not supported by " + std::string(tovo::description(deviceType())));
}

void Device::readTagID(ScanDataFormat, ScanCompletion completion) {
    notSupported(completion, "Tag ID reading not supported by " + std::string(tovo::description(deviceType())));
}

void Device::readUserdata(ScanDataFormat, int64_t, int64_t, ScanCompletion completion) {
    notSupported(completion, "Userdata reading not supported by " + std::string(tovo::description(deviceType())));
}

void Device::write(const std::string&, Completion completion) {
    notSupported(completion, "EPC writing not supported by " + std::string(tovo::description(deviceType())));
}

// The message includes the requested format, since a driver may support writing user data in some
// formats and pass the others on to this version.
void Device::write(const std::string&, ScanDataFormat format, int64_t, Completion completion) {
    notSupported(completion, "Userdata " + std::string(tovo::description(format)) + " writing not supported by " +
                                 std::string(tovo::description(deviceType())));
}

void Device::write(const std::shared_ptr<NDEFMessage>&, Completion completion) {
    notSupported(completion, "NDEF writing not supported by " + std::string(tovo::description(deviceType())));
}

}  // namespace tovo

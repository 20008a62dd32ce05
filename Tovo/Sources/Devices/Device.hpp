#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Platform/Dispatch/Task.hpp"
#include "Tovo/Sources/ConnectionState.hpp"
#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/Sources/DeviceTransportType.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/Sources/Transports/TransportDelegate.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"
#include "Tovo/Sources/TriggerReadType.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"
#include "Tovo/Sources/Util/TextEncoding.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class TimerSource;
}

namespace tovo {

// One connected (or connecting) data-capture device. Drivers derive from it;
// a generic serial-port or RFCOMM scanner is a plain Device. It owns its
// transport, runs the connection sequence, turns received bytes into scans,
// formats them with the user's options and posts them. Used on the main
// thread.
class Device : public TransportDelegate, public std::enable_shared_from_this<Device> {
public:
    using Completion = std::function<void(platform::Result<void>)>;
    using ScanCompletion = std::function<void(platform::Result<std::shared_ptr<Scan>>)>;
    using DataCompletion = Transport::DataCompletion;
    using Check = Transport::Check;

    // Receive buffers are cut back to this many bytes while no end byte
    // arrives, so a peer that never ends a frame cannot exhaust memory.
    static constexpr size_t receiveBufferLimit = ReceiveBufferBound::defaultLimit;
    // The bytes trimmed from both ends of every frame of the base receive
    // path: NUL, STX, ETX, HT, CR, LF.
    static const std::vector<uint8_t>& baseTrimBytes();

    // Builds a device (or driver) and attaches it to its transport.
    template <class D = Device, class... Args>
    static std::shared_ptr<D> make(Args&&... args) {
        auto device = std::make_shared<D>(std::forward<Args>(args)...);
        device->didInit();
        return device;
    }

    // Use make(): the transport learns its device only there.
    Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Identity.
    virtual DeviceTransportType transportType() const;
    virtual DeviceIdentifier identifier() const;
    virtual std::string identifyingName() const { return deviceName; }
    bool operator==(const Device& other) const { return identifier() == other.identifier(); }
    size_t hash() const { return std::hash<std::string>{}(identifyingName()); }
    virtual std::string description() const;

    // Options as the manager stores them. Drivers extend both directions and
    // call these.
    virtual platform::Value::Dictionary options() const;
    virtual void setOptions(const platform::Value::Dictionary& options);

    bool isDirty() const { return isDirty_; }
    // Every assignment tells the observers, changed or not.
    void setDirty(bool dirty);

    const std::shared_ptr<Transport>& transport() const { return transport_; }
    // The link the device has at the moment it is called (none once the
    // device let it go or is gone): for a command that takes the link only
    // when its turn comes.
    std::function<std::shared_ptr<Transport>()> linkNow() const {
        return [weakSelf = weak_from_this()]() -> std::shared_ptr<Transport> {
            const auto self = weakSelf.lock();
            return self ? self->transport() : nullptr;
        };
    }
    void setTransport(std::shared_ptr<Transport> transport) { transport_ = std::move(transport); }
    virtual platform::Data readBuffer() const;
    virtual void setReadBuffer(platform::Data data);
    virtual double readTimeout() const;
    virtual void setReadTimeout(double seconds);
    const std::optional<platform::Error>& lastError() const { return lastError_; }
    void setLastError(std::optional<platform::Error> error);
    ConnectionState state() const { return state_.load(); }
    void setState(ConnectionState state) { state_.store(state); }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    virtual bool supportsKVN() const { return supportsKVN_; }
    void setSupportsKVN(bool supports) { supportsKVN_ = supports; }
    virtual std::vector<ScanDataFormat> supportedPostFormats() const;
    bool shouldParseForScans() const { return shouldParseForScans_.load(); }
    void setShouldParseForScans(bool parse) { shouldParseForScans_.store(parse); }
    virtual DeviceType deviceType() const { return deviceType_; }
    virtual bool canPromptScanFiltering() const { return true; }
    virtual bool supportsTriggerOptions() const { return true; }
    virtual bool supportsSerialPortOptions() const;

    // Battery of the link's battery client.
    virtual bool supportBatteryService() const;
    virtual int64_t batteryPercentage() const;
    virtual std::string batteryPowerState() const;
    void transportDidUpdateBattery() override;

    // Connection life cycle.
    virtual void connect(Completion complete);
    // The awaitable form: resumes when connected, throws the failure.
    platform::Task<void> connect();
    virtual void disconnect(Completion complete);
    virtual void cancelConnection();
    virtual bool applyTransportOptionsIfConnected();
    virtual void applyUserOptions(Completion complete);
    // Readers that search for a chosen set of credential types add each type
    // whose raw value the array holds as a number; the others are ignored and
    // types already chosen stay. False: the device has no such set.
    virtual bool setScanningCredentialsTypes(const platform::Value::Array& rawValues);
    // Drivers send their set-up commands here.
    virtual void setup(Completion complete);

    // Receiving and posting.
    virtual void transportReceiveNewData();
    // Applies the scan-data modifications in place.
    void update(Scan& scan) const;
    void post(const std::shared_ptr<Scan>& scan, bool isTriggered);

    // Triggering and sending.
    virtual bool canTriggerReading(TriggerReadType dataType) const;
    virtual void triggerReading(TriggerReadType dataType);
    void send(const platform::Data& data);
    void send(const platform::Data& data, Completion complete);
    // Overridable: a stand-in device may answer requests itself.
    virtual void send(const platform::Data& data, Check checkResponse, DataCompletion complete);

    // Constant-read mode.
    virtual bool supportsConstantReadMode() const { return false; }
    bool isConstantModeEnabled() const { return isConstantModeEnabled_; }
    virtual void enableConstantMode(bool on, Completion complete);
    virtual void startConstantReadTimer();

    // Tag operations; a device that cannot do them fails with notSupported.
    virtual void readEPC(ScanDataFormat outputFormat, ScanCompletion complete);
    virtual void readTagID(ScanDataFormat outputFormat, ScanCompletion complete);
    virtual void readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length, ScanCompletion complete);
    virtual void write(const std::string& epc, Completion complete);
    virtual void write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete);
    virtual void write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete);

    // The user's options and the device's facts.
    bool isOptionsRestored = false;
    std::shared_ptr<Scan> currentTag;
    std::string serialNumber;
    std::optional<std::string> firmwareVersion;
    std::optional<std::string> hardwareVersion;
    std::optional<std::string> bluetoothAddress;
    std::string deviceName;
    ScanDataFormat scanDataPostFormat = ScanDataFormat::hex;
    std::optional<uint8_t> startFlag;
    std::vector<std::pair<std::string, std::optional<uint8_t>>> allowedStartFlags{
        {"None", std::nullopt}, {"STX", uint8_t{0x02}}, {"HT", uint8_t{0x09}}};
    uint8_t endFlag = 0x0D;
    std::vector<std::pair<std::string, uint8_t>> allowedEndFlags{{"ETX", 0x03}, {"CR", 0x0D}, {"LF", 0x0A}};
    TextEncoding dataEncoding{TextEncoding::utf8};
    bool fixedSymbolsEnabled = false;
    int64_t fixedSymbolsCount = 0;
    bool clipEnabled = false;
    int64_t clipAtStart = 0;
    int64_t clipAtEnd = 0;
    bool clipLeadingZeros = false;
    bool clipCsn = true;
    bool clipTid = false;
    bool clipUserdata = false;
    bool clipNdefText = false;
    std::string scanPrefix;
    std::string scanPostfix;
    // The stored text form of the scan sound.
    std::optional<std::string> soundOnScan;
    bool skipSetup = false;
    platform::Date connectionDate{64'092'211'200.0};  // the distant future
    bool postScanTriggerOnly = false;
    std::shared_ptr<TriggerCommand> triggerCommand = TriggerCommand::custom();

protected:
    // Logs the device and makes it its transport's delegate.
    virtual void didInit();
    void setDeviceType(DeviceType type) { deviceType_ = type; }
    // For drivers whose meter keeps its own constant mode, set as commanded.
    void setConstantModeEnabled(bool enabled) { isConstantModeEnabled_ = enabled; }
    void stopConstantReadTimer();

    struct ReceivedFrames {
        std::vector<platform::Data> frames;
        // The readable text of the rest, when someone takes log lines and
        // the link still quotes its arrivals.
        std::optional<std::string> restText;
    };
    // Takes bytes out of the receive buffer, in the same step, before it is
    // cut into frames. `searched`: how many of its leading bytes it was
    // shown before, as they are (0 when the buffer changed otherwise); it
    // takes none of those.
    using BeforeCut = std::function<void(platform::Data& buffer, size_t searched)>;
    // Cuts the complete frames out of the receive buffer in one step and
    // keeps the rest, cut to receiveBufferLimit. When `dropWhole` holds for
    // the whole buffer (a reader's bare prompt), the buffer is emptied
    // instead and gives no frame, with one line that counts it.
    ReceivedFrames takeReceivedFrames(std::optional<uint8_t> startByte, uint8_t endByte,
                                      const std::vector<uint8_t>& trim,
                                      const std::function<bool(const platform::Data&)>& dropWhole = nullptr,
                                      const BeforeCut& beforeCut = nullptr);
    // Posts each frame as a barcode scan, as the base reading path does.
    void postReceivedFrames(ReceivedFrames cut);
    // As the link ends (disconnect, a dropped link, quit): what the device
    // still holds of its received bytes goes, told once with its count, so
    // that bytes that waited for an end that never came (a wrong end flag)
    // do not go unseen. Drivers that keep bytes of their own tell those too.
    virtual void endReceiving();
    // Reads what arrived before the link's end whose delivery has not run.
    void readBeforeTheEnd();
    // The name of end byte `byte` as the options offer it ("CR"), else its
    // hex value.
    std::string endByteName(uint8_t byte) const;

private:
    std::optional<std::string> modified(const std::optional<std::string>& text) const;
    void finishConnect(const std::shared_ptr<Completion>& complete, platform::Result<void> setupResult);
    void emptyTransportBuffer();

    std::shared_ptr<Transport> transport_;
    std::optional<platform::Error> lastError_;
    std::atomic<ConnectionState> state_{ConnectionState::disconnected};
    std::string name_;
    bool isDirty_ = false;
    bool supportsKVN_ = false;
    std::atomic<bool> shouldParseForScans_{true};
    DeviceType deviceType_ = DeviceType::unknown;
    bool isConstantModeEnabled_ = false;
    std::shared_ptr<platform::TimerSource> constantReadModeTimer_;
    ReceiveBufferBound receiveBound_{"receive buffer"};
    // The end byte the receive buffer's searched bytes were searched for.
    std::optional<uint8_t> searchedEndFlag_;
    // Bytes outside start and end byte dropped since the last frame.
    size_t droppedFramesRun_ = 0;
};

}  // namespace tovo

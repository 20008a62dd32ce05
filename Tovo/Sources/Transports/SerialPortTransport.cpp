/*
 * Runs a device link over a serial port: opens and closes it, passes its bytes to the inherited
 * receive path and keeps the line settings. The port's callbacks are installed only after
 * construction, because they need a weak pointer to a transport that already has an owner.
 * setOptions() stores the wanted values in atomics, and applyOptions() compares them with the
 * port's own and pushes the differences. Opening runs on the transport's dispatch queue and
 * reports back on the main queue.
 */
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

#include "Kx/CarrowinFoundation/CollectionHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/SerialPort.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <vector>

namespace tovo {

using platform::DispatchQueue;
using platform::Value;

namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

} // namespace

std::shared_ptr<SerialPortTransport> SerialPortTransport::create(const std::string& path) {
    auto port = SerialPort::create(path);
    if (!port) {
        return nullptr;
    }
    // The constructor is protected, so make_shared cannot reach it.
    auto transport = std::shared_ptr<SerialPortTransport>(new SerialPortTransport(std::move(port)));
    transport->installPortCallbacks();
    log("[tovo] [TRANSP] serial +");
    return transport;
}

SerialPortTransport::SerialPortTransport(std::shared_ptr<SerialPort> port) : serialPort_(std::move(port)) {}

SerialPortTransport::~SerialPortTransport() {
    // The gate captures a plain `this`, unlike the other handlers, so it must be gone before the
    // members are destroyed.
    serialPort_->setArrivalQuoteGate(nullptr);
    // The port's handlers keep it alive while open; let it go with us.
    if (serialPort_->isOpen()) {
        serialPort_->setNewDataReceivedBlock(nullptr);
        serialPort_->setPortRemovedFromSystemBlock(nullptr);
        serialPort_->close();
    }
    log("[tovo] [TRANSP] serial -");
}

std::optional<DeviceIdentifier> SerialPortTransport::identifier() const {
    return DeviceIdentifier::serial(serialPort_->path());
}

void SerialPortTransport::installPortCallbacks() {
    // Weak, because the transport owns the port and the port holds these handlers; a strong
    // pointer would keep both alive.
    std::weak_ptr<SerialPortTransport> weak = std::static_pointer_cast<SerialPortTransport>(shared_from_this());
    serialPort_->setNewDataReceivedBlock([weak](const platform::Data& bytes) {
        auto self = weak.lock();
        if (!self || self->closed_.load()) {
            log("[tovo] dropped " + std::to_string(bytes.size()) + " received bytes that came as the link closed");
            return;
        }
        self->receive(bytes);
    });
    // The port quotes each read on its own queue; the link's bound on quoted
    // arrivals decides whether it does. The gate goes before the link.
    serialPort_->setArrivalQuoteGate(
        [this](size_t count, const SerialPort::Quote& quote) { logArrival(count, quote); });
    serialPort_->setPinsUpdatedBlock([weak] {
        if (auto self = weak.lock()) {
            const auto& port = *self->serialPort_;
            log("[tovo] pins updated: CTS: " + flag(port.cts) + ", DSR: " + flag(port.dsr) + ", DCD: " + flag(port.dcd));
        }
    });
    serialPort_->setPortRemovedFromSystemBlock([weak] {
        if (auto self = weak.lock()) {
            self->portWasRemoved();
        }
    });
}

void SerialPortTransport::portWasRemoved() {
    // Read before the next line overwrites it: a link that was not up has no device to tell.
    bool wasConnected = state() == ConnectionState::connected;
    setState(ConnectionState::disconnected);
    if (serialPort_->isOpen()) {
        serialPort_->close();
    }
    // The device has to learn that its link is gone, or it stays listed as
    // connected to a port that no longer exists.
    if (!wasConnected) {
        return;
    }
    std::weak_ptr<Transport> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        auto device = self ? self->delegate() : nullptr;
        // The device may have disconnected by the time this block runs; it is not asked a second
        // time.
        if (device && device->state() != ConnectionState::disconnected) {
            device->disconnect([](platform::Result<void>) {});
        }
    });
}

Value::Dictionary SerialPortTransport::options() const {
    return {
        {"portBaudRate", Value(portBaudRate.load())},
        {"portDataBits", Value(portDataBits.load())},
        {"portParity", Value(static_cast<int64_t>(portParity.load()))},
        {"portStopBits", Value(portStopBits.load())},
        {"portFlowControl", Value(static_cast<int64_t>(portFlowControl.load().rawValue))},
        {"modemLineDTR", Value(modemLineDTR.load())},
        {"modemLineRTS", Value(modemLineRTS.load())},
    };
}

// A missing key leaves its setting as it was. Speed, data bits and stop bits are stored as given,
// and applyOptions() brings them into range.
void SerialPortTransport::setOptions(const Value::Dictionary& options) {
    Transport::setOptions(options);
    auto integer = [&](std::string_view key) -> std::optional<int64_t> {
        auto found = options.find(key);
        if (found == options.end()) {
            return std::nullopt;
        }
        // Only number objects count; any other kind is ignored.
        if (!found->second.isNumber()) {
            return std::nullopt;
        }
        return found->second.asInt();
    };
    if (auto v = integer("portBaudRate")) {
        portBaudRate = *v;
    }
    if (auto v = integer("portDataBits")) {
        portDataBits = *v;
    }
    if (auto v = integer("portStopBits")) {
        portStopBits = *v;
    }
    if (auto v = integer("portFlowControl")) {
        portFlowControl = SerialPortFlowControl{static_cast<int>(*v)};
    }
    if (auto v = integer("portParity")) {
        // 2 means even and 1 odd; another number, such as 7, falls back to none.
        portParity = *v == 2 ? SerialPortParity::even : *v == 1 ? SerialPortParity::odd : SerialPortParity::none;
    }
    if (auto v = integer("modemLineDTR")) {
        modemLineDTR = *v != 0;
    }
    if (auto v = integer("modemLineRTS")) {
        modemLineRTS = *v != 0;
    }
}

void SerialPortTransport::applyOptions(Completion complete) {
    auto& port = *serialPort_;
    // A closed port takes the values at its next opening. On an open one the
    // remaining settings still go out after a refusal, and the first refusal
    // is what the caller hears: the line does not run as asked.
    std::optional<platform::Error> firstError;
    auto apply = [&] {
        try {
            port.setPortOptions();
        } catch (const platform::Error& error) {
            // value_or keeps an error already held, so a later refusal does not replace the first.
            firstError = firstError.value_or(error);
        }
    };
    std::vector<int64_t> speeds(standardSpeeds.begin(), standardSpeeds.end());
    // The wanted speed is fitted to the standard list before the comparison, so a request that
    // maps to the present speed leaves the port untouched.
    auto speed = carrowin::closestValue(speeds, portBaudRate.load());
    if (speed != port.myBaudRate.load()) {
        port.myBaudRate = static_cast<int>(speed);
        apply();
    }
    auto bits = portDataBits.load();
    // 5 to 8 pass through; a value outside, such as 9, becomes 7, not the member's default of 8.
    int dataBits = bits >= 5 && bits <= 8 ? static_cast<int>(bits) : 7;
    if (dataBits != port.myDataBits.load()) {
        port.myDataBits = dataBits;
        apply();
    }
    if (portParity.load() != port.myParity.load()) {
        port.myParity = portParity.load();
        apply();
    }
    auto stop = portStopBits.load();
    // 0 to 2 pass through; 3, for example, becomes 1.
    int stopBits = stop >= 0 && stop <= 2 ? static_cast<int>(stop) : 1;
    if (stopBits != port.myStopBits.load()) {
        port.myStopBits = stopBits;
        apply();
    }
    auto flow = portFlowControl.load();
    // New flow control takes a close and a reopening. The value is stored between the two, in the
    // close callback, so open() already finds it. A port that was closed before only stores the
    // value and stays closed.
    if (flow != port.myFlowControl.load()) {
        bool wasOpen = port.isOpen();
        std::weak_ptr<Transport> weak = weak_from_this();
        // The callback holds the port itself, so the port outlives the close even if the transport
        // goes away meanwhile.
        auto portRef = serialPort_;
        port.close([weak, portRef, flow, wasOpen](platform::Result<void>) {
            portRef->myFlowControl = flow;
            if (!wasOpen) {
                return;
            }
            try {
                portRef->open();
            } catch (const platform::Error& error) {
                // The port stayed closed: the link is down, not connected.
                log("[tovo] [PORT] reopen failed: " + error.localizedDescription());
                if (auto self = weak.lock()) {
                    self->setState(ConnectionState::disconnected);
                }
            }
        });
    }
    try {
        // These lines depend on the wanted flow control and are set even when a setting above was
        // refused.
        applyModemLinesOrThrow();
    } catch (const platform::Error& error) {
        firstError = firstError.value_or(error);
    }
    if (complete) {
        complete(firstError ? platform::Result<void>(std::unexpected(*firstError)) : platform::Result<void>());
    }
}

// For connect(), where a refused modem line must not keep the port from opening; applyOptions()
// uses the throwing form to report the refusal.
void SerialPortTransport::applyModemLines() {
    try {
        applyModemLinesOrThrow();
    } catch (const platform::Error&) {
    }
}

void SerialPortTransport::applyModemLinesOrThrow() {
    auto& port = *serialPort_;
    // RTS and DTR follow the user's choice only without flow control. With modemLineRTS true and
    // some flow control set, port.rts becomes false.
    bool noFlowControl = portFlowControl.load().isEmpty();
    std::optional<platform::Error> firstError;
    auto update = [&] {
        try {
            port.updateModemLines();
        } catch (const platform::Error& error) {
            firstError = firstError.value_or(error);
        }
    };
    port.rts = noFlowControl && modemLineRTS.load();
    // Each line is sent on its own, RTS first, so a refusal of RTS does not keep DTR from being
    // tried; the first error is thrown after both.
    update();
    port.dtr = noFlowControl && modemLineDTR.load();
    update();
    if (firstError) {
        throw *firstError;
    }
}

void SerialPortTransport::connect(Completion complete) {
    std::weak_ptr<SerialPortTransport> weak = std::static_pointer_cast<SerialPortTransport>(shared_from_this());
    dispatchQueue()->async([weak, complete = std::move(complete)] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Done before open(), so the port already holds the wanted RTS and DTR values when it
        // opens.
        self->applyModemLines();
        // Cleared before open(), or the data handler would drop bytes that arrive right after
        // opening.
        self->closed_.store(false);
        try {
            self->serialPort_->open();
        } catch (const platform::Error& error) {
            if (complete) {
                DispatchQueue::main()->async([complete, error] { complete(std::unexpected(error)); });
            }
            return;
        }
        self->setState(ConnectionState::connected);
        // Replaces the handler from installPortCallbacks() with one that also prints the two
        // outgoing lines, rts and dtr.
        self->serialPort_->setPinsUpdatedBlock([weak] {
            if (auto transport = weak.lock()) {
                const auto& port = *transport->serialPort_;
                log("[tovo] PINS: rts=" + flag(port.rts) + ", cts=" + flag(port.cts) + ", dtr=" + flag(port.dtr) +
                    ", dsr=" + flag(port.dsr) + ", dcd=" + flag(port.dcd));
            }
        });
        if (complete) {
            DispatchQueue::main()->async([complete] { complete({}); });
        }
    });
}

void SerialPortTransport::disconnect(Completion complete) {
    endUnquotedArrivals();
    // Set before the close, so reads still on their way are dropped by the data handler and not
    // given to a device that is letting go.
    closed_.store(true);
    setState(ConnectionState::disconnected);
    if (serialPort_->isOpen()) {
        // The port finishes closing on the thread that read it; whoever asked
        // (a device letting its transport go, the list printing it) lives on
        // the main queue, as with every other link.
        serialPort_->close([complete = std::move(complete)](platform::Result<void> result) {
            if (complete) {
                DispatchQueue::main()->async([complete, result = std::move(result)] { complete(result); });
            }
        });
    } else if (complete) {
        // With the port already closed there is nothing to wait for, so the completion runs at
        // once on the caller's thread.
        complete({});
    }
}

std::shared_ptr<SendDataRequest> SerialPortTransport::makeRequest(platform::Data data, int64_t attempts,
                                                                  std::optional<double> timeout) {
    // The queue then works with a request whose write() goes to the serial port; the base class
    // only logs.
    return std::make_shared<SerialPortSendRequest>(std::move(data), attempts, timeout);
}

void SerialPortSendRequest::write() {
    auto transport = std::dynamic_pointer_cast<SerialPortTransport>(this->transport());
    // The request holds its transport weakly, so it can be gone by now; then there is no port to
    // write to.
    if (!transport) {
        return;
    }
    try {
        transport->serialPort()->send(data());
    } catch (const platform::Error& error) {
        finish(error);
        return;
    }
    // send() returned without an error, which ends a request that wants no answer. Others stay
    // open until receive() accepts an answer or the time-out fires.
    if (!awaitsAnswer()) {
        finish();
    }
}

} // namespace tovo

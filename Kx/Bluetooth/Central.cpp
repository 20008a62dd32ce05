/*
 * Forwards the calls of the Bluetooth central to one CentralProxy, which the Central holds for its
 * whole life. State requests, connects, disconnects and cancels go through onMain with their own
 * reference to the proxy, so work still waiting there doesn't depend on the Central. Scans,
 * retrievals and the plain state getters call the proxy directly. The task and stream forms wrap
 * the callback forms, and a shared slot keeps the default instance.
 */
#include "Kx/Bluetooth/Central.hpp"

#include "Kx/Bluetooth/OnMain.hpp"
#include "Kx/Bluetooth/CentralProxy.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/Bluetooth/PeripheralScanStream.hpp"
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace kx {
namespace {

// Returned by reference so that callers can fill, replace or empty the slot itself; the static is
// created on first use.
std::shared_ptr<Central>& sharedSlot() {
    static std::shared_ptr<Central> shared;
    return shared;
}

using detail::onMain;

} // namespace

// Creates the default instance on demand, without restore identifier or queue. To have those, call
// setSharedInstanceWith() instead.
std::shared_ptr<Central> Central::sharedInstance() {
    auto& shared = sharedSlot();
    if (!shared) {
        shared = std::shared_ptr<Central>(new Central(std::nullopt, nullptr));
    }
    return shared;
}

// Replaces whatever the slot held. Code that fetched the earlier instance keeps using that one, so
// this belongs before the first sharedInstance() call.
std::shared_ptr<Central> Central::setSharedInstanceWith(std::optional<std::string> restoreIdentifier,
                                                        std::shared_ptr<platform::DispatchQueue> dispatchQueue) {
    auto central = std::shared_ptr<Central>(new Central(std::move(restoreIdentifier), std::move(dispatchQueue)));
    sharedSlot() = central;
    return central;
}

void Central::releaseSharedInstance() {
    // Taken out of the slot first: what goes with it may ask for the shared
    // instance.
    auto released = std::move(sharedSlot());
    // The slot is already null here, so a sharedInstance() call made during this teardown creates
    // a new instance and does not get the one being destroyed.
    released.reset();
}

Central::Central(std::optional<std::string> restoreIdentifier, std::shared_ptr<platform::DispatchQueue> queue)
    : centralProxy_(CentralProxy::create(std::move(restoreIdentifier), std::move(queue))) {}

Central::~Central() = default;

platform::BleManagerState Central::state() const {
    const auto state = centralProxy_->centralManager().state();
    const auto raw = static_cast<int>(state);
    // Only the raw values 1 to 5 pass through; 0, 6 or a negative number is reported as unknown.
    return raw >= 1 && raw <= 5 ? state : platform::BleManagerState::unknown;
}

bool Central::isScanning() const {
    return centralProxy_->centralManager().isScanning();
}

void Central::asyncState(std::function<void(AsyncCentralState)> completion) {
    auto proxy = centralProxy_;
    onMain([proxy, completion = std::move(completion)]() mutable { proxy->asyncState(std::move(completion)); });
}

platform::Task<AsyncCentralState> Central::asyncState() {
    auto proxy = centralProxy_;
    // The value handed to done becomes the result of the co_await below. The starter owns a
    // reference to the proxy and does not touch the Central.
    std::function<void(std::function<void(AsyncCentralState)>)> starter =
        [proxy](std::function<void(AsyncCentralState)> done) {
            onMain([proxy, done = std::move(done)]() mutable { proxy->asyncState(std::move(done)); });
        };
    auto awaiter = platform::awaitCallback<AsyncCentralState>(std::move(starter));
    co_return co_await awaiter;
}

// An empty UUID list reaches the proxy as an absent one, which means no filter.
void Central::scanForPeripherals(const std::optional<CBUUIDConvertibles>& withServiceUUIDs,
                                 const std::optional<platform::Value::Dictionary>& options, double timeoutAfter,
                                 std::function<void(PeripheralScanResult)> completion) {
    centralProxy_->scan(CBUUIDRepresentations(withServiceUUIDs), options, timeoutAfter, std::move(completion));
}

std::shared_ptr<PeripheralScanStream> Central::scanForPeripherals(
    const std::optional<CBUUIDConvertibles>& serviceUUIDs, const std::optional<platform::Value::Dictionary>& options,
    double timeout) {
    auto stream = PeripheralScanStream::create();
    // The callback shares ownership of the stream, which therefore lives as long as either the
    // caller or the scan's completion holds it. Results are yielded one by one, scanStopped ends
    // the stream, and scanStarted has no counterpart in it.
    scanForPeripherals(serviceUUIDs, options, timeout, [stream](PeripheralScanResult result) {
        switch (result.kind) {
        case PeripheralScanResult::Kind::scanResult:
            stream->yield(PeripheralScan{result.peripheral, std::move(result.advertisementData), result.RSSI});
            break;
        case PeripheralScanResult::Kind::scanStopped:
            stream->finish();
            break;
        case PeripheralScanResult::Kind::scanStarted:
            break;
        }
    });
    return stream;
}

void Central::stopScan() {
    centralProxy_->stopScan(std::nullopt);
}

void Central::connect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout, Completion completion) {
    auto proxy = centralProxy_;
    onMain([proxy, peripheral = std::move(peripheral), timeout, completion = std::move(completion)]() mutable {
        proxy->connect(std::move(peripheral), timeout, std::move(completion));
    });
}

void Central::disconnect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout, Completion completion) {
    auto proxy = centralProxy_;
    onMain([proxy, peripheral = std::move(peripheral), timeout, completion = std::move(completion)]() mutable {
        proxy->disconnect(std::move(peripheral), timeout, std::move(completion));
    });
}

platform::Task<void> Central::disconnect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout) {
    auto proxy = centralProxy_;
    std::function<void(std::function<void(platform::Result<void>)>)> starter =
        [proxy, peripheral, timeout](std::function<void(platform::Result<void>)> done) {
            // The peripheral is copied here, not moved, because the starter's lambda is not
            // mutable and its captures are const.
            onMain([proxy, peripheral, timeout, done = std::move(done)]() mutable {
                proxy->disconnect(peripheral, timeout, std::move(done));
            });
        };
    auto awaiter = platform::awaitCallback<platform::Result<void>>(std::move(starter));
    auto result = co_await awaiter;
    // The callback form delivers a failure as a Result; the task form throws it, as a
    // BluetoothError where raiseError() can recover one.
    if (!result) {
        raiseError(result.error());
    }
}

// Goes straight to the manager, with no timeout and no completion, unlike disconnect(), which the
// proxy handles.
void Central::cancelConnection(std::shared_ptr<platform::BlePeripheral> peripheral) {
    auto proxy = centralProxy_;
    onMain([proxy, peripheral = std::move(peripheral)] {
        proxy->centralManager().cancelPeripheralConnection(peripheral);
    });
}

// UUIDs of another length are dropped without an error, so the answer may cover fewer entries than
// were asked for.
std::vector<std::shared_ptr<platform::BlePeripheral>> Central::retrieveCBPeripherals(
    const CBUUIDConvertibles& withUUIDs) {
    std::vector<platform::BleUuid> identifiers;
    for (const auto& element : withUUIDs) {
        const auto& uuid = element.CBUUIDRepresentation();
        // Only a text of the full form can name a peripheral.
        if (uuid.shortLength() == 16) {
            identifiers.push_back(uuid);
        }
    }
    // With no usable identifier left, the stack is not asked at all.
    if (identifiers.empty()) {
        return {};
    }
    return centralProxy_->centralManager().retrievePeripherals(identifiers);
}

std::vector<std::shared_ptr<Peripheral>> Central::retrievePeripherals(const CBUUIDConvertibles& withUUIDs) {
    std::vector<std::shared_ptr<Peripheral>> wrapped;
    for (const auto& cbPeripheral : retrieveCBPeripherals(withUUIDs)) {
        wrapped.push_back(Peripheral::create(cbPeripheral));
    }
    return wrapped;
}

std::vector<std::shared_ptr<platform::BlePeripheral>> Central::retrieveConnectedCBPeripherals(
    const CBUUIDConvertibles& withServiceUUIDs) {
    // The conversion turns an empty list into an absent one, and value_or() turns it back, so the
    // manager receives an empty vector in that case.
    return centralProxy_->centralManager().retrieveConnectedPeripherals(
        CBUUIDRepresentations(withServiceUUIDs).value_or(std::vector<platform::BleUuid>{}));
}

std::vector<std::shared_ptr<Peripheral>> Central::retrieveConnectedPeripherals(
    const CBUUIDConvertibles& withServiceUUIDs) {
    std::vector<std::shared_ptr<Peripheral>> wrapped;
    for (const auto& cbPeripheral : retrieveConnectedCBPeripherals(withServiceUUIDs)) {
        wrapped.push_back(Peripheral::create(cbPeripheral));
    }
    return wrapped;
}

// Writes the entries, parted by a blank line, to a temporary file and then renames it over the
// target. A failure before or in the rename throws a POSIX error and leaves an existing target as
// it was.
void Central::saveDebugFoundBleDevices(const std::filesystem::path& at) const {
    std::string text;
    for (const auto& [identifier, entry] : centralProxy_->debugFoundBleDevices()) {
        if (!text.empty()) {
            text += "\n\n";
        }
        text += entry;
    }
    auto temporary = at;
    // The suffix is appended to the full path, so the temporary file lies in the target's
    // directory, where rename() needs no copy across file systems. For process 42, "ble.txt" gives
    // "ble.txt.tmp-42".
    temporary += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw platform::Error::posix(errno ? errno : EACCES);
        }
        out << text;
        // Closed by hand so that an error in the final flush shows in the stream state; the
        // destructor would swallow it.
        out.close();
        if (!out) {
            // Read before remove(), which may change errno. EIO stands in when the stream failed
            // without setting one.
            const int failure = errno ? errno : EIO;
            std::filesystem::remove(temporary);
            throw platform::Error::posix(failure);
        }
    }
    // Runs after the stream's scope has ended, so the complete content is in the file before it
    // takes the target's name.
    if (std::rename(temporary.c_str(), at.c_str()) != 0) {
        const int failure = errno;
        std::filesystem::remove(temporary);
        throw platform::Error::posix(failure);
    }
}

} // namespace kx

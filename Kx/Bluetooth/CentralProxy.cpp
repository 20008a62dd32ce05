/*
 * Runs scans, connects and disconnects on the stack's central manager and turns its delegate calls
 * into callbacks and notifications. All three first pass checkAvailability, which waits until the
 * radio's state has settled, and then leave a request object in a member: one slot for the scan,
 * and one map each for connects and disconnects, keyed by peripheral identifier. Whatever ends a
 * request, be it a delegate call, a timer, a stop or a newer scan, takes it out of its member as
 * its callbacks are handed to onMain. Timers hold the proxy and the request weakly, so a long
 * time-out keeps neither alive.
 */
#include "Kx/Bluetooth/CentralProxy.hpp"

#include "Kx/Bluetooth/OnMain.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/DebugFoundDevices.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/CarrowinFoundation/Weak.hpp"
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <cmath>

namespace kx {
namespace {

using platform::BleManagerState;
using platform::BlePeripheralState;
using platform::DispatchQueue;
using Reason = BluetoothError::BluetoothUnavailbleFailureReason;
using Operation = BluetoothError::BluetoothOperation;

using detail::onMain;

// A one-shot timer on the main queue; an infinite interval never fires.
void scheduleTimer(double interval, std::function<void()> tick) {
    // NaN is not finite either, so it sets no timer as well.
    if (!std::isfinite(interval)) {
        return;
    }
    // A negative interval is raised to zero: -2.0 fires as soon as the queue gets to it.
    DispatchQueue::main()->asyncAfter(std::max(interval, 0.0), std::move(tick));
}

// An empty result means "keep waiting": unknown and resetting are passing states that a later
// update replaces. The return after the switch catches a value outside the listed cases and still
// counts as settled.
std::optional<AsyncCentralState> settledState(BleManagerState state) {
    switch (state) {
    case BleManagerState::unknown:
    case BleManagerState::resetting:
        return std::nullopt;
    case BleManagerState::unsupported:
        return AsyncCentralState::unsupported;
    case BleManagerState::unauthorized:
        return AsyncCentralState::unauthorized;
    case BleManagerState::poweredOff:
        return AsyncCentralState::poweredOff;
    case BleManagerState::poweredOn:
        return AsyncCentralState::poweredOn;
    }
    return AsyncCentralState::unknown;
}

} // namespace

// Each callback and the error are copied into the closure, so delivery does not need the request,
// which its owner has usually dropped by then. Callers hear back in the order in which they
// joined.
void CentralProxy::PeripheralRequest::invokeCallbacks(const std::optional<platform::Error>& error) {
    for (const auto& callback : callbacks) {
        onMain([callback, error] {
            if (error) {
                callback(std::unexpected(*error));
            } else {
                callback({});
            }
        });
    }
}

std::shared_ptr<CentralProxy> CentralProxy::create(std::optional<std::string> restoreIdentifier,
                                                   std::shared_ptr<platform::DispatchQueue> queue) {
    // The manager is given the proxy as its delegate in a shared pointer, which a constructor
    // cannot supply for its own object; hence the two steps. The constructor is private, which
    // also rules out std::make_shared here.
    auto proxy = std::shared_ptr<CentralProxy>(new CentralProxy());
    proxy->centralManager_ =
        platform::BleStack::current()->makeCentralManager(proxy, std::move(queue), restoreIdentifier);
    return proxy;
}

void CentralProxy::asyncState(std::function<void(AsyncCentralState)> completion) {
    const auto state = centralManager_->state();
    // Held until centralManagerDidUpdateState reports a settled state. There is no time limit on
    // this wait.
    if (state == BleManagerState::unknown || state == BleManagerState::resetting) {
        asyncStateCallbacks_.push_back(std::move(completion));
        return;
    }
    const auto settled = settledState(state).value_or(AsyncCentralState::unknown);
    onMain([completion = std::move(completion), settled] { completion(settled); });
}

// Gives nothing when the radio is on and an error with the matching reason otherwise. It inherits
// the wait of asyncState, so the completion can run much later than the call, and callers must
// look again at whatever may have changed meanwhile.
void CentralProxy::checkAvailability(std::function<void(std::optional<BluetoothError>)> completion) {
    asyncState([completion = std::move(completion)](AsyncCentralState state) {
        switch (state) {
        case AsyncCentralState::poweredOn:
            completion(std::nullopt);
            return;
        case AsyncCentralState::unsupported:
            completion(BluetoothError::bluetoothUnavailable(Reason::unsupported));
            return;
        case AsyncCentralState::unauthorized:
            completion(BluetoothError::bluetoothUnavailable(Reason::unauthorized));
            return;
        case AsyncCentralState::poweredOff:
            completion(BluetoothError::bluetoothUnavailable(Reason::poweredOff));
            return;
        case AsyncCentralState::unknown:
            break;
        }
        completion(BluetoothError::bluetoothUnavailable(Reason::unknown));
    });
}

void CentralProxy::scan(const std::optional<std::vector<platform::BleUuid>>& withServiceUUIDs,
                        const std::optional<platform::Value::Dictionary>& options, double timeout,
                        std::function<void(PeripheralScanResult)> callback) {
    // The closure may sit in asyncStateCallbacks_, a member of this proxy; a strong pointer in it
    // would form a cycle and keep the proxy alive for as long as the state stays unsettled.
    std::weak_ptr<CentralProxy> weakSelf = shared_from_this();
    checkAvailability([weakSelf, withServiceUUIDs, options, timeout,
                       callback = std::move(callback)](std::optional<BluetoothError> error) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (error) {
            // An unavailable radio ends the scan before it began: the caller gets scanStopped with
            // no peripherals and no scanStarted before it.
            onMain([callback, error] { callback(PeripheralScanResult::scanStopped({}, error)); });
            return;
        }
        // The slot is emptied and the manager stopped before the new request goes in, so the two
        // scans never share a request or its list of peripherals.
        if (auto replaced = std::exchange(self->scanRequest_, nullptr)) {
            self->centralManager_->stopScan();
            // Nothing else would ever tell the replaced scan that it ended,
            // and a stream over it would wait for ever.
            onMain([replaced] {
                std::vector<std::shared_ptr<Peripheral>> found;
                for (const auto& [identifier, peripheral] : replaced->peripherals) {
                    found.push_back(peripheral);
                }
                // Being replaced is no failure, so the old scan ends without an error, just as it
                // does on its time-out.
                replaced->callback(PeripheralScanResult::scanStopped(std::move(found), std::nullopt));
            });
        }
        auto request = std::make_shared<PeripheralScanRequest>();
        request->callback = callback;
        // Stored before the manager starts, because centralManagerDidDiscover drops every
        // advertisement that arrives while the slot is empty.
        self->scanRequest_ = request;
        self->centralManager_->scanForPeripherals(withServiceUUIDs, options);
        carrowin::Weak<PeripheralScanRequest> box(request);
        // The time-out counts from here and not from the call to scan(): with a time-out of 10 and
        // a radio that takes 3 seconds to settle, the scan ends about 13 seconds after the call.
        scheduleTimer(timeout, [weakSelf, box] {
            if (auto proxy = weakSelf.lock()) {
                proxy->onScanTimerTick(std::weak_ptr<PeripheralScanRequest>(box.value()));
            }
        });
        onMain([callback] { callback(PeripheralScanResult::scanStarted()); });
    });
}

void CentralProxy::onScanTimerTick(const std::weak_ptr<PeripheralScanRequest>& request) {
    // A replaced scan's timer must not end the scan that replaced it.
    if (auto live = request.lock(); live && live == scanRequest_) {
        stopScan(std::nullopt);
    }
}

// Ends the current scan and tells its callback why; no error means a time-out or a wanted stop.
// Calling it with no scan running reports nothing, so centralManagerDidUpdateState can call it
// without checking first.
void CentralProxy::stopScan(std::optional<BluetoothError> error) {
    const auto state = centralManager_->state();
    // With the radio off or unsupported the manager is left alone, but the request below is still
    // ended, so its caller is told in those states too.
    if (state != BleManagerState::poweredOff && state != BleManagerState::unsupported) {
        centralManager_->stopScan();
    }
    // Taken out before the callback runs, so a callback that starts a new scan finds an empty slot
    // and its own request is not ended here.
    auto request = std::exchange(scanRequest_, nullptr);
    if (!request) {
        return;
    }
    onMain([request, error] {
        std::vector<std::shared_ptr<Peripheral>> found;
        // The map is ordered by identifier, so the list is too; it does not show the order of
        // discovery.
        for (const auto& [identifier, peripheral] : request->peripherals) {
            found.push_back(peripheral);
        }
        request->callback(PeripheralScanResult::scanStopped(std::move(found), error));
    });
}

void CentralProxy::centralManagerDidDiscover(platform::BleCentralManager&,
                                             const std::shared_ptr<platform::BlePeripheral>& cbPeripheral,
                                             const platform::Value::Dictionary& advertisement, int rssi) {
    // Advertisements may still arrive after a stop; with no request there is nobody to tell, and
    // they are not recorded either.
    if (!scanRequest_) {
        return;
    }
    record(cbPeripheral, advertisement);
    // The first advertisement of an identifier inserts an empty slot, which is filled below; later
    // ones find it filled. Three advertisements from one device thus give three scanResult events
    // that share one Peripheral, and one entry in the final list.
    auto& slot = scanRequest_->peripherals[cbPeripheral->identifier()];
    if (!slot) {
        slot = Peripheral::create(cbPeripheral);
    }
    // A reading of 127 is passed on as absent, while -60 goes through as -60.
    const std::optional<int> reported = rssi == 127 ? std::nullopt : std::optional<int>(rssi);
    // The closure holds the request itself and does not read scanRequest_ again, so a result goes
    // to the scan that found it even if another has since taken the slot.
    onMain([request = scanRequest_, peripheral = slot, advertisement, reported] {
        request->callback(PeripheralScanResult::scanResult(peripheral, advertisement, reported));
    });
}

void CentralProxy::record(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                          const platform::Value::Dictionary& advertisement) {
    // Assignment overwrites the earlier entry, so the record keeps the latest advertisement and
    // time for each identifier. It is not cleared between scans.
    debugFoundBleDevices_[peripheral->identifier()] =
        debugFoundDeviceEntry(*peripheral, advertisement, platform::Date(platform::Clock::current()->wallNow()));
}

// Reports success at once for a connected peripheral, joins a pending request for the same
// identifier, or starts a new attempt. The callbacks of an attempt are then called by
// centralManagerDidConnect, centralManagerDidFailToConnect, centralManagerDidDisconnect or the
// timer, whichever comes first.
void CentralProxy::connect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout,
                           Completion completion) {
    std::weak_ptr<CentralProxy> weakSelf = shared_from_this();
    checkAvailability([weakSelf, peripheral, timeout,
                       completion = std::move(completion)](std::optional<BluetoothError> error) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (error) {
            onMain([completion, error] { completion(std::unexpected(platform::Error(*error))); });
            return;
        }
        const auto identifier = peripheral->identifier();
        // The state is read from the peripheral that the manager returns for this identifier, not
        // from the object passed in. An empty answer counts as not connected.
        const auto known = self->centralManager_->retrievePeripherals({identifier});
        if (!known.empty() && known.front()->state() == BlePeripheralState::connected) {
            onMain([completion] { completion({}); });
            return;
        }
        if (auto found = self->connectRequests_.find(identifier); found != self->connectRequests_.end()) {
            // A joining caller starts no second attempt and no timer of its own: if the first
            // asked for 10 seconds and this one for 30, both are answered by the first timer.
            found->second->callbacks.push_back(completion);
            return;
        }
        auto request = std::make_shared<PeripheralRequest>();
        request->callbacks.push_back(completion);
        request->peripheral = peripheral;
        // Entered before the manager is asked, so that a report coming straight back from
        // connect() already finds its request.
        self->connectRequests_[identifier] = request;
        self->centralManager_->connect(peripheral);
        carrowin::Weak<PeripheralRequest> box(request);
        scheduleTimer(timeout, [weakSelf, box] {
            if (auto proxy = weakSelf.lock()) {
                proxy->onConnectTimerTick(std::weak_ptr<PeripheralRequest>(box.value()));
            }
        });
    });
}

// A request that was answered in time has been dropped from the map, so the lock normally fails
// and the tick does nothing.
void CentralProxy::onConnectTimerTick(const std::weak_ptr<PeripheralRequest>& weakRequest) {
    auto request = weakRequest.lock();
    if (!request) {
        return;
    }
    const auto identifier = request->peripheral->identifier();
    // The identifier alone is not enough: a newer request for the same peripheral may hold the
    // entry by now, and it must stay.
    if (auto found = connectRequests_.find(identifier); found != connectRequests_.end() && found->second == request) {
        connectRequests_.erase(found);
    }
    // Without this the stack would go on trying after the callers were told of the time-out. The
    // entry is already gone, so a failure reported for the cancelled attempt cannot answer them
    // twice.
    centralManager_->cancelPeripheralConnection(request->peripheral);
    request->invokeCallbacks(BluetoothError::operationTimedOut(Operation::connectPeripheral));
}

// Mirrors connect(), with its own map and timer. It ends with centralManagerDidDisconnect or the
// time-out, and a wait for the radio's state comes on top of `timeout`.
void CentralProxy::disconnect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout,
                              Completion completion) {
    std::weak_ptr<CentralProxy> weakSelf = shared_from_this();
    checkAvailability([weakSelf, peripheral, timeout,
                       completion = std::move(completion)](std::optional<BluetoothError> error) {
        if (error) {
            onMain([completion, error] { completion(std::unexpected(platform::Error(*error))); });
            return;
        }
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        const auto identifier = peripheral->identifier();
        const auto known = self->centralManager_->retrievePeripherals({identifier});
        // A link that is already going down counts as done, so success here does not mean that it
        // is fully closed. A peripheral the manager does not know goes on to a real request.
        if (!known.empty() && (known.front()->state() == BlePeripheralState::disconnected ||
                               known.front()->state() == BlePeripheralState::disconnecting)) {
            onMain([completion] { completion({}); });
            return;
        }
        if (auto found = self->disconnectRequests_.find(identifier); found != self->disconnectRequests_.end()) {
            found->second->callbacks.push_back(completion);
            return;
        }
        auto request = std::make_shared<PeripheralRequest>();
        request->callbacks.push_back(completion);
        request->peripheral = peripheral;
        self->disconnectRequests_[identifier] = request;
        self->centralManager_->cancelPeripheralConnection(peripheral);
        carrowin::Weak<PeripheralRequest> box(request);
        scheduleTimer(timeout, [weakSelf, box] {
            if (auto proxy = weakSelf.lock()) {
                proxy->onDisconnectTimerTick(std::weak_ptr<PeripheralRequest>(box.value()));
            }
        });
    });
}

// Only gives up waiting: disconnect() has already asked the manager to cancel, so nothing is asked
// of it again.
void CentralProxy::onDisconnectTimerTick(const std::weak_ptr<PeripheralRequest>& weakRequest) {
    auto request = weakRequest.lock();
    if (!request) {
        return;
    }
    const auto identifier = request->peripheral->identifier();
    if (auto found = disconnectRequests_.find(identifier);
        found != disconnectRequests_.end() && found->second == request) {
        disconnectRequests_.erase(found);
    }
    request->invokeCallbacks(BluetoothError::operationTimedOut(Operation::disconnectPeripheral));
}

void CentralProxy::centralManagerDidConnect(platform::BleCentralManager&,
                                            const std::shared_ptr<platform::BlePeripheral>& peripheral) {
    // A connection with no pending request, such as one that came up after its time-out, is
    // ignored. The entry is erased first so that a callback which connects again starts a new
    // request and does not join a finished one.
    if (auto found = connectRequests_.find(peripheral->identifier()); found != connectRequests_.end()) {
        auto request = found->second;
        connectRequests_.erase(found);
        request->invokeCallbacks(std::nullopt);
    }
}

void CentralProxy::centralManagerDidFailToConnect(platform::BleCentralManager&,
                                                  const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                                  const std::optional<platform::Error>& error) {
    if (auto found = connectRequests_.find(peripheral->identifier()); found != connectRequests_.end()) {
        auto request = found->second;
        connectRequests_.erase(found);
        // The stack may give no reason; callers must still see a failure, since an absent error
        // means success to invokeCallbacks.
        request->invokeCallbacks(error ? *error : BluetoothError::peripheralFailedToConnectReasonUnknown());
    }
}

void CentralProxy::centralManagerDidDisconnect(platform::BleCentralManager&,
                                               const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                               const std::optional<platform::Error>& error) {
    const auto identifier = peripheral->identifier();
    if (auto found = connectRequests_.find(identifier); found != connectRequests_.end()) {
        auto request = found->second;
        connectRequests_.erase(found);
        // A link that went down before it came up is no successful connect,
        // error or not.
        request->invokeCallbacks(error ? *error : BluetoothError::peripheralFailedToConnectReasonUnknown());
        return;
    }
    // Here an absent error does mean success: the link went down as asked. An error from the stack
    // is passed on to the callers.
    if (auto found = disconnectRequests_.find(identifier); found != disconnectRequests_.end()) {
        auto request = found->second;
        disconnectRequests_.erase(found);
        request->invokeCallbacks(error);
        return;
    }
    // Reached when neither map holds the identifier, so the link dropped unasked. Requested
    // disconnects are answered through their callbacks and post no notification.
    platform::UserInfo userInfo{{"uuid", identifier}};
    if (error) {
        userInfo.emplace("error", *error);
    }
    post(Central::CentralDidDisconnectPeripheral, std::move(userInfo));
}

void CentralProxy::centralManagerDidLosePeripheral(platform::BleCentralManager&,
                                                   const std::shared_ptr<platform::BlePeripheral>& peripheral) {
    post(Central::CentralDidLosePeripheral, {{"uuid", peripheral->identifier()}});
}

void CentralProxy::centralManagerDidUpdateState(platform::BleCentralManager& manager) {
    const auto state = manager.state();
    post(Central::CentralStateChange, {{"state", state}});
    const auto settled = settledState(state);
    if (settled && state >= BleManagerState::unsupported && state <= BleManagerState::poweredOn) {
        // The list is emptied before the waiters run, so one that calls asyncState again is not
        // lost or called twice.
        auto waiters = std::exchange(asyncStateCallbacks_, {});
        if (!waiters.empty()) {
            onMain([waiters = std::move(waiters), value = *settled] {
                for (const auto& waiter : waiters) {
                    waiter(value);
                }
            });
        }
        // Only poweredOn lets a running scan go on. Every other state, the passing ones included,
        // falls through to stopScan; while resetting, the scan ends but the waiters stay queued.
        if (state == BleManagerState::poweredOn) {
            return;
        }
    }
    stopScan(BluetoothError::scanningEndedUnexpectedly());
}

void CentralProxy::post(std::string_view name, platform::UserInfo userInfo) {
    // The name is copied into a string because a view need not outlive the call, and the closure
    // may run later. It is mutable so that both captures can be moved out.
    onMain([name = std::string(name), userInfo = std::move(userInfo)]() mutable {
        platform::NotificationCenter::defaultCenter().post(std::move(name), Central::sharedInstance().get(),
                                                           std::move(userInfo));
    });
}

} // namespace kx

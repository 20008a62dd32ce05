/*
 * Runs the requests of one peripheral against the stack. An operation checks validity, connects
 * through the shared Central, resolves its UUID path step by step, and then puts a request into
 * the queue of its kind. Per list, or per UUID path in keyed queues, one request is in flight at a
 * time: its head is sent with a call id and a timer, and leaves on the matching answer or on the
 * time-out. The stack callbacks then answer the caller and issue the next head. Removing a request
 * before calling back is what lets a completion start new requests.
 */
#include "Kx/Bluetooth/PeripheralProxy.hpp"

#include "Kx/Bluetooth/CBExtensions.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/CarrowinFoundation/Weak.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <type_traits>

namespace kx {
namespace {

using platform::BleCallId;
using platform::BleUuid;
using platform::DispatchQueue;

// Names the result type explicitly, so that one error can be passed on between steps whose
// completions carry different types.
template <class T>
platform::Result<T> failure(const platform::Error& error) {
    return std::unexpected(error);
}

// The deferred write acknowledgement runs on a later turn of the queue the
// answer came on: the main queue on the main thread, else a global one.
void onLaterTurn(std::function<void()> block) {
    auto queue = DispatchQueue::isMainThread() ? DispatchQueue::main()
                                               : DispatchQueue::global(platform::QoS::userInteractive);
    queue->async(std::move(block));
}

// A queue is created on first use, so an absent one counts as zero.
template <class R>
size_t countOf(const PeripheralProxy::ListQueue<R>& queue) {
    return queue ? queue->size() : 0;
}

// Adds up the lists of all paths: two reads waiting at one characteristic and one at another count
// as 3.
template <class R>
size_t countOf(const PeripheralProxy::KeyedQueue<R>& queue) {
    size_t count = 0;
    if (queue) {
        for (const auto& [key, list] : *queue) {
            count += list.size();
        }
    }
    return count;
}

} // namespace

PeripheralProxy::PeripheralProxy(std::shared_ptr<platform::BlePeripheral> cbPeripheral)
    : cbPeripheral_(std::move(cbPeripheral)) {}

// A factory rather than a constructor, since the observer needs a weak pointer to a proxy already
// owned by a shared_ptr.
std::shared_ptr<PeripheralProxy> PeripheralProxy::create(std::shared_ptr<platform::BlePeripheral> cbPeripheral) {
    auto proxy = std::shared_ptr<PeripheralProxy>(new PeripheralProxy(std::move(cbPeripheral)));
    // Weak on purpose: the observer is removed in the destructor, and a strong capture would keep
    // that destructor from ever running.
    std::weak_ptr<PeripheralProxy> weakProxy = proxy;
    proxy->stateChangeNotification_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(Central::CentralStateChange), Central::sharedInstance().get(), nullptr,
        [weakProxy](const platform::Notification& notification) {
            auto found = notification.userInfo.find("state");
            if (found == notification.userInfo.end()) {
                return;
            }
            // The pointer form of any_cast gives null for another type instead of throwing, so an
            // unexpected payload is ignored like a missing one.
            const auto* state = std::any_cast<platform::BleManagerState>(&found->second);
            if (state && *state == platform::BleManagerState::poweredOff) {
                if (auto self = weakProxy.lock()) {
                    // No method below sets this back, so later operations fail with
                    // invalidPeripheral. Requests already queued aren't touched; they still end by
                    // an answer or their timer.
                    self->valid_ = false;
                }
            }
        });
    return proxy;
}

PeripheralProxy::~PeripheralProxy() {
    // Undoes the registration made in create(); it is skipped if the constructor ran but no
    // observer was stored.
    if (stateChangeNotification_) {
        platform::NotificationCenter::defaultCenter().removeObserver(stateChangeNotification_);
    }
}

// Counts the heads in flight as well as those waiting behind them. Operations that are still
// connecting have no request yet and aren't included.
size_t PeripheralProxy::pendingRequestCount() const {
    return countOf(readRSSIRequests_) + countOf(serviceRequests_) + countOf(includedServicesRequests_) +
           countOf(characteristicRequests_) + countOf(descriptorRequests_) + countOf(readCharacteristicRequests_) +
           countOf(readDescriptorRequests_) + countOf(writeCharacteristicValueRequests_) +
           countOf(writeDescriptorValueRequests_) + countOf(updateNotificationStateRequests_);
}

// Hands over a weak reference, so the stack doesn't own the proxy. It is repeated before each step
// because an answer reaches only the current delegate, and another object may have taken that
// place since.
void PeripheralProxy::becomeDelegate() {
    cbPeripheral_->setDelegate(weak_from_this());
}

// MARK: - Chains

template <class T>
void PeripheralProxy::connected(Completion<T> completion, std::function<void()> next, bool rssi) {
    // With rssi set, the delegate is taken on every way out, failures included. The other chains
    // leave that to their first step.
    if (!valid_) {
        if (rssi) {
            becomeDelegate();
        }
        // Answers inside the caller's own call; nothing has been sent or queued at this point.
        completion(failure<T>(BluetoothError::invalidPeripheral()));
        return;
    }
    // The strong reference keeps the proxy alive until the Central answers, even if the handle is
    // dropped meanwhile.
    auto self = shared_from_this();
    // Uses the fixed requestTimeout for connecting. The request queued later gets a fresh one of
    // its own, so an operation may take longer than a single time-out.
    Central::sharedInstance()->connect(cbPeripheral_, requestTimeout,
                                       [self, completion, next, rssi](platform::Result<void> result) {
                                           if (rssi) {
                                               self->becomeDelegate();
                                           }
                                           if (!result) {
                                               completion(failure<T>(result.error()));
                                               return;
                                           }
                                           // Reached only with a connection; from here on, next is
                                           // responsible for calling the completion.
                                           next();
                                       });
}

// The bare connect: the caller's limit applies instead of requestTimeout, and the delegate stays
// as it is.
void PeripheralProxy::connect(double timeout, Completion<void> completion) {
    if (!valid_) {
        completion(failure<void>(BluetoothError::invalidPeripheral()));
        return;
    }
    Central::sharedInstance()->connect(cbPeripheral_, timeout, std::move(completion));
}

// First link of most chains. It answers from the services already discovered when all those asked
// for are there, and asks the stack otherwise.
void PeripheralProxy::serviceStep(const UuidList& uuids, Completion<Services> completion) {
    becomeDelegate();
    // Without a list there is no telling whether the known services are complete, so the stack is
    // always asked.
    if (uuids) {
        auto lookup = servicesWithUUIDs(*cbPeripheral_, *uuids);
        if (lookup.missing.empty()) {
            // This path completes before serviceStep() returns, so the steps that build on it can
            // run nested in one call.
            completion(std::move(lookup.found));
            return;
        }
    }
    auto request = std::make_shared<ServiceRequest>();
    // The full list is sent even if part of it is known: asked for 180D and 180F with only 180D at
    // hand, the request names both.
    request->serviceUUIDs = uuids;
    request->callback = std::move(completion);
    enqueue(serviceRequests_, std::move(request));
}

// Finds the one service first, then its characteristics by the same rule: known ones at once,
// otherwise a request.
void PeripheralProxy::characteristicStep(const UuidList& uuids, const BleUuid& serviceUuid,
                                         Completion<Characteristics> completion) {
    auto self = shared_from_this();
    // A list of one UUID, so on success the first service in the result is the wanted one.
    serviceStep(std::vector{serviceUuid}, [self, uuids, completion](platform::Result<Services> services) {
        if (!services) {
            completion(failure<Characteristics>(services.error()));
            return;
        }
        // Discovery of the service may have taken a while, so the delegate is claimed again before
        // the next request.
        self->becomeDelegate();
        // Guards front(), which is undefined on an empty vector, in case a successful lookup
        // brings nothing.
        if (services->empty()) {
            completion(failure<Characteristics>(
                BluetoothError::peripheralCharacteristicNotFound(uuids.value_or(std::vector<BleUuid>{}))));
            return;
        }
        const auto service = services->front();
        if (uuids) {
            auto lookup = characteristicsWithUUIDs(*service, *uuids);
            if (lookup.missing.empty()) {
                completion(std::move(lookup.found));
                return;
            }
        }
        auto request = std::make_shared<CharacteristicRequest>();
        request->service = service;
        request->characteristicUUIDs = uuids;
        request->callback = completion;
        // Discoveries of characteristics share one list, so two services are searched one after
        // the other and not side by side.
        self->enqueue(self->characteristicRequests_, std::move(request));
    });
}

// Narrows characteristicStep() down to a single characteristic, which reads, writes and
// notification changes need.
void PeripheralProxy::characteristicOf(const BleUuid& characteristicUuid, const BleUuid& serviceUuid,
                                       Completion<std::shared_ptr<platform::BleCharacteristic>> completion) {
    using Found = std::shared_ptr<platform::BleCharacteristic>;
    characteristicStep(std::vector{characteristicUuid}, serviceUuid,
                       [characteristicUuid, completion](platform::Result<Characteristics> characteristics) {
                           if (!characteristics) {
                               completion(failure<Found>(characteristics.error()));
                           } else if (characteristics->empty()) {
                               completion(failure<Found>(
                                   BluetoothError::peripheralCharacteristicNotFound({characteristicUuid})));
                           } else {
                               completion(characteristics->front());
                           }
                       });
}

// Resolves service and characteristic first. Unlike those steps it has no shortcut for known
// descriptors: each call runs a discovery.
void PeripheralProxy::descriptorOf(const BleUuid& descriptorUuid, const BleUuid& characteristicUuid,
                                   const BleUuid& serviceUuid,
                                   Completion<std::shared_ptr<platform::BleDescriptor>> completion) {
    using Found = std::shared_ptr<platform::BleDescriptor>;
    auto self = shared_from_this();
    characteristicOf(characteristicUuid, serviceUuid,
                     [self, descriptorUuid, completion](
                         platform::Result<std::shared_ptr<platform::BleCharacteristic>> characteristic) {
                         if (!characteristic) {
                             completion(failure<Found>(characteristic.error()));
                             return;
                         }
                         self->becomeDelegate();
                         auto request = std::make_shared<DescriptorRequest>();
                         request->service = (*characteristic)->service();
                         // The request holds the characteristic, which keeps it alive until the
                         // answer or the time-out.
                         request->characteristic = *characteristic;
                         request->callback = [descriptorUuid, completion](platform::Result<Descriptors> descriptors) {
                             if (!descriptors) {
                                 completion(failure<Found>(descriptors.error()));
                                 return;
                             }
                             // Descriptor discovery takes no filter, so all of them arrive and the
                             // wanted one is picked by UUID. The capture by reference is fine
                             // because find_if is done with it before returning.
                             auto found = std::find_if(descriptors->begin(), descriptors->end(), [&](const auto& d) {
                                 return d->uuid() == descriptorUuid;
                             });
                             if (found == descriptors->end()) {
                                 completion(
                                     failure<Found>(BluetoothError::peripheralDescriptorsNotFound({descriptorUuid})));
                             } else {
                                 // Only the first match counts if the characteristic has several
                                 // descriptors with the same UUID.
                                 completion(*found);
                             }
                         };
                         self->enqueue(self->descriptorRequests_, std::move(request));
                     });
}

// Needs no UUID path, so the request is queued straight after connecting. As no step claims the
// delegate, connected() does it, hence the true at the end.
void PeripheralProxy::readRSSI(Completion<int> completion) {
    auto self = shared_from_this();
    connected<int>(
        completion,
        [self, completion] {
            auto request = std::make_shared<ReadRSSIRequest>();
            request->callback = completion;
            self->enqueue(self->readRSSIRequests_, std::move(request));
        },
        true);
}

void PeripheralProxy::discoverServices(const UuidList& withUUIDs, Completion<Services> completion) {
    auto self = shared_from_this();
    // All parameters are captured by copy, since connecting ends long after the caller's
    // references may be gone.
    connected<Services>(completion, [self, withUUIDs, completion] { self->serviceStep(withUUIDs, completion); });
}

// The parent service is resolved like any other, but the included ones have no shortcut: the stack
// is asked even if they are known.
void PeripheralProxy::discoverIncludedServices(const UuidList& withUUIDs, const BleUuid& ofServiceWithUUID,
                                               Completion<Services> completion) {
    auto self = shared_from_this();
    connected<Services>(completion, [self, withUUIDs, ofServiceWithUUID, completion] {
        self->serviceStep(std::vector{ofServiceWithUUID},
                          [self, withUUIDs, ofServiceWithUUID, completion](platform::Result<Services> services) {
                              if (!services) {
                                  completion(failure<Services>(services.error()));
                                  return;
                              }
                              self->becomeDelegate();
                              // Here the error names the parent service, not the included services
                              // that were asked for.
                              if (services->empty()) {
                                  completion(failure<Services>(
                                      BluetoothError::peripheralServiceNotFound({ofServiceWithUUID})));
                                  return;
                              }
                              auto request = std::make_shared<IncludedServicesRequest>();
                              request->serviceUUIDs = withUUIDs;
                              request->parentService = services->front();
                              request->callback = completion;
                              self->enqueue(self->includedServicesRequests_, std::move(request));
                          });
    });
}

// Connects and leaves the rest to characteristicStep(), including its answer from known
// characteristics.
void PeripheralProxy::discoverCharacteristics(const UuidList& withUUIDs, const BleUuid& ofServiceWithUUID,
                                              Completion<Characteristics> completion) {
    auto self = shared_from_this();
    connected<Characteristics>(completion, [self, withUUIDs, ofServiceWithUUID, completion] {
        self->characteristicStep(withUUIDs, ofServiceWithUUID, completion);
    });
}

// Delivers all descriptors of one characteristic. It queues the same kind of request as
// descriptorOf(), but hands the list on unfiltered.
void PeripheralProxy::discoverDescriptors(const BleUuid& ofCharacWithUUID, const BleUuid& fromServiceWithUUID,
                                          Completion<Descriptors> completion) {
    auto self = shared_from_this();
    connected<Descriptors>(completion, [self, ofCharacWithUUID, fromServiceWithUUID, completion] {
        self->characteristicOf(
            ofCharacWithUUID, fromServiceWithUUID,
            [self, completion](platform::Result<std::shared_ptr<platform::BleCharacteristic>> characteristic) {
                if (!characteristic) {
                    completion(failure<Descriptors>(characteristic.error()));
                    return;
                }
                self->becomeDelegate();
                auto request = std::make_shared<DescriptorRequest>();
                request->service = (*characteristic)->service();
                request->characteristic = *characteristic;
                request->callback = completion;
                self->enqueue(self->descriptorRequests_, std::move(request));
            });
    });
}

// Once the characteristic is found, the read joins the queue of its own path, so reads of
// different characteristics don't wait for each other.
void PeripheralProxy::readValue(const BleUuid& ofCharacWithUUID, const BleUuid& fromServiceWithUUID,
                                Completion<platform::Data> completion) {
    auto self = shared_from_this();
    connected<platform::Data>(completion, [self, ofCharacWithUUID, fromServiceWithUUID, completion] {
        self->characteristicOf(
            ofCharacWithUUID, fromServiceWithUUID,
            [self, completion](platform::Result<std::shared_ptr<platform::BleCharacteristic>> characteristic) {
                if (!characteristic) {
                    completion(failure<platform::Data>(characteristic.error()));
                    return;
                }
                self->becomeDelegate();
                // The key is taken from the found object, the way the callback later rebuilds it
                // from the one it is given; the two must be equal for the answer to find its
                // request. The last field is the call id, which has to start out as
                // platform::unsolicitedCall, or issue() would take the request for one already
                // sent.
                auto request = std::make_shared<ReadCharacteristicRequest>(
                    ReadCharacteristicRequest{(*characteristic)->service(), *characteristic, completion,
                                              CBUUIDPath(**characteristic), 0});
                self->enqueue(self->readCharacteristicRequests_, std::move(request));
            });
    });
}

// The descriptor form: one more level to resolve and a queue of its own, so it never waits behind
// a characteristic read.
void PeripheralProxy::readValue(const BleUuid& ofDescriptorWithUUID, const BleUuid& fromCharacWithUUID,
                                const BleUuid& ofServiceWithUUID, Completion<DescriptorValue> completion) {
    auto self = shared_from_this();
    connected<DescriptorValue>(completion, [self, ofDescriptorWithUUID, fromCharacWithUUID, ofServiceWithUUID,
                                            completion] {
        self->descriptorOf(
            ofDescriptorWithUUID, fromCharacWithUUID, ofServiceWithUUID,
            [self, completion](platform::Result<std::shared_ptr<platform::BleDescriptor>> descriptor) {
                if (!descriptor) {
                    completion(failure<DescriptorValue>(descriptor.error()));
                    return;
                }
                self->becomeDelegate();
                // A descriptor can lose its parent while the chain runs, so the service is asked
                // for only when the characteristic is there.
                auto characteristic = (*descriptor)->characteristic();
                auto request = std::make_shared<ReadDescriptorRequest>(ReadDescriptorRequest{
                    characteristic ? characteristic->service() : nullptr, characteristic, *descriptor, completion,
                    CBUUIDPath(**descriptor), 0});
                self->enqueue(self->readDescriptorRequests_, std::move(request));
            });
    });
}

void PeripheralProxy::writeValue(const BleUuid& ofCharacWithUUID, const BleUuid& fromServiceWithUUID,
                                 platform::Data value, platform::BleWriteType type, Completion<void> completion) {
    auto self = shared_from_this();
    // The value is copied into the chain and later into the request, so the caller may change or
    // free its own data at once.
    connected<void>(completion, [self, ofCharacWithUUID, fromServiceWithUUID, value, type, completion] {
        self->characteristicOf(
            ofCharacWithUUID, fromServiceWithUUID,
            [self, value, type, completion](platform::Result<std::shared_ptr<platform::BleCharacteristic>> characteristic) {
                if (!characteristic) {
                    completion(failure<void>(characteristic.error()));
                    return;
                }
                self->becomeDelegate();
                // Writes with and without response share the queue of a path, which keeps them in
                // the order in which they were queued.
                auto request = std::make_shared<WriteCharacteristicValueRequest>(WriteCharacteristicValueRequest{
                    (*characteristic)->service(), *characteristic, value, type, completion,
                    CBUUIDPath(**characteristic), 0});
                self->enqueue(self->writeCharacteristicValueRequests_, std::move(request));
            });
    });
}

// Has no write type, as a descriptor write stays in its queue until answered or timed out.
void PeripheralProxy::writeValue(const BleUuid& ofDescriptorWithUUID, const BleUuid& fromCharacWithUUID,
                                 const BleUuid& ofServiceWithUUID, platform::Data value, Completion<void> completion) {
    auto self = shared_from_this();
    connected<void>(completion, [self, ofDescriptorWithUUID, fromCharacWithUUID, ofServiceWithUUID, value,
                                 completion] {
        self->descriptorOf(
            ofDescriptorWithUUID, fromCharacWithUUID, ofServiceWithUUID,
            [self, value, completion](platform::Result<std::shared_ptr<platform::BleDescriptor>> descriptor) {
                if (!descriptor) {
                    completion(failure<void>(descriptor.error()));
                    return;
                }
                self->becomeDelegate();
                auto characteristic = (*descriptor)->characteristic();
                auto request = std::make_shared<WriteDescriptorValueRequest>(WriteDescriptorValueRequest{
                    characteristic ? characteristic->service() : nullptr, characteristic, *descriptor, value,
                    completion, CBUUIDPath(**descriptor), 0});
                self->enqueue(self->writeDescriptorValueRequests_, std::move(request));
            });
    });
}

// Changes of one characteristic queue up, so enabling and then disabling reach the stack in that
// order once both are queued.
void PeripheralProxy::setNotifyValue(bool toEnabled, const BleUuid& forCharacWithUUID,
                                     const BleUuid& ofServiceWithUUID, Completion<bool> completion) {
    auto self = shared_from_this();
    connected<bool>(completion, [self, toEnabled, forCharacWithUUID, ofServiceWithUUID, completion] {
        self->characteristicOf(
            forCharacWithUUID, ofServiceWithUUID,
            [self, toEnabled, completion](platform::Result<std::shared_ptr<platform::BleCharacteristic>> characteristic) {
                if (!characteristic) {
                    completion(failure<bool>(characteristic.error()));
                    return;
                }
                self->becomeDelegate();
                // toEnabled is what gets sent; the answer is read from the characteristic
                // afterwards.
                auto request = std::make_shared<UpdateNotificationStateRequest>(UpdateNotificationStateRequest{
                    (*characteristic)->service(), *characteristic, toEnabled, completion,
                    CBUUIDPath(**characteristic), 0});
                self->enqueue(self->updateNotificationStateRequests_, std::move(request));
            });
    });
}

// MARK: - Queues

template <class R>
void PeripheralProxy::enqueue(ListQueue<R>& queue, std::shared_ptr<R> request) {
    // An absent queue and an empty one mean the same; the optional is filled once and kept.
    if (!queue) {
        queue.emplace();
    }
    queue->push_back(std::move(request));
    // A length of 1 means nothing was in flight, so the request goes out now. With 2 or more it
    // waits until the request ahead of it ends and issue() is called again.
    if (queue->size() == 1) {
        issue(queue);
    }
}

template <class R>
void PeripheralProxy::enqueue(KeyedQueue<R>& queue, std::shared_ptr<R> request) {
    if (!queue) {
        queue.emplace();
    }
    // Copied before the request is moved away, because the key is still needed to issue it.
    const CBUUIDPath key = request->key;
    // Emptied lists are erased, so an entry for this path means a request is ahead and will call
    // issue() when it ends; appending is enough.
    if (auto found = queue->find(key); found != queue->end()) {
        found->second.push_back(std::move(request));
        return;
    }
    (*queue)[key].push_back(std::move(request));
    // Only a new entry gets here, so its single request is the head.
    issue(queue, key);
}

template <class R>
void PeripheralProxy::scheduleTimer(std::shared_ptr<R> request, std::function<void(const std::shared_ptr<R>&)> tick) {
    // Only a weak reference to the request: once it is answered and released, the timer fires into
    // nothing. Timers aren't cancelled.
    carrowin::Weak<R> box(request);
    // The timer keeps the proxy alive until it fires.
    DispatchQueue::main()->asyncAfter(requestTimeout, [self = shared_from_this(), box, tick = std::move(tick)] {
        if (auto live = box.value()) {
            tick(live);
        }
    });
}

template <class R>
void PeripheralProxy::issue(ListQueue<R>& queue) {
    // A head that carries a call id is in flight already: a completion that
    // enqueued into the emptied list has issued it.
    if (!queue || queue->empty() || queue->front()->callId != platform::unsolicitedCall) {
        // Sending the head again would give it a new call id, and the answer to the first call
        // would no longer match.
        return;
    }
    auto head = queue->front();
    head->callId = head->send(*cbPeripheral_);
    // The time starts with the sending, not the queuing. Of three RSSI reads queued together, the
    // third may wait through two time-outs before its own begins. The raw this and queue pointer
    // stay valid because scheduleTimer() holds the proxy.
    scheduleTimer<R>(head, [this, queuePointer = &queue](const std::shared_ptr<R>& request) {
        auto& list = *queuePointer;
        // A request can outlive its place in the queue while someone still holds it, so being
        // alive isn't enough: it must still be the head.
        if (!list || list->empty() || list->front() != request) {
            return;
        }
        // Removed before the callback, so a completion that queues a new request sees the list
        // without this one and a late answer can't finish it twice.
        list->pop_front();
        request->callback(std::unexpected(platform::Error(BluetoothError::operationTimedOut(R::operation))));
        // Sends the next in line. If the callback has refilled an empty list, that head is already
        // sent and this call does nothing.
        issue(list);
    });
}

// Sends the head of one path. The loop goes round only for writes without response; anything else
// leaves after one pass with a timer running.
template <class R>
void PeripheralProxy::issue(KeyedQueue<R>& queue, const CBUUIDPath& key) {
    for (;;) {
        if (!queue) {
            return;
        }
        // Looked up anew on each pass, because a callback may have changed the map and made the
        // old iterator invalid.
        auto found = queue->find(key);
        // front() is safe to call here since no entry is kept with an empty list; each place that
        // pops the last request also erases the entry.
        if (found == queue->end() || found->second.front()->callId != platform::unsolicitedCall) {
            return;
        }
        // A copy of the pointer, so that the request survives being popped below.
        auto head = found->second.front();
        head->callId = head->send(*cbPeripheral_);
        if constexpr (std::is_same_v<R, WriteCharacteristicValueRequest>) {
            // The stack never answers a write without response: it is done
            // once handed over, and the next write follows at once.
            if (head->type != platform::BleWriteType::withResponse) {
                found->second.pop_front();
                // Decided before the callback runs. If it was the last one and the callback writes
                // again, that write makes a new entry and issues itself, so there is nothing left
                // to do here. If more are waiting, a new write is just appended and the loop sends
                // them in turn.
                const bool more = !found->second.empty();
                if (!more) {
                    queue->erase(found);
                }
                // An empty Result<void> means success. It is called in the same turn, in contrast
                // to the deferred acknowledgement of a write with response.
                head->callback({});
                if (!more) {
                    return;
                }
                continue;
            }
        }
        // The key is captured by value and the entry searched again when the timer fires, as the
        // entry may have been erased and made anew by then.
        scheduleTimer<R>(head, [this, queuePointer = &queue, key](const std::shared_ptr<R>& request) {
            auto& map = *queuePointer;
            if (!map) {
                return;
            }
            auto entry = map->find(key);
            // A new request at the same path isn't the one this timer belongs to, and keeps its
            // full time.
            if (entry == map->end() || entry->second.front() != request) {
                return;
            }
            entry->second.pop_front();
            // Keeps the rule that an entry is never empty; enqueue() would otherwise append to it
            // and never send.
            if (entry->second.empty()) {
                map->erase(entry);
            }
            // R::operation tells the caller which kind of request ran out of time.
            request->callback(std::unexpected(platform::Error(BluetoothError::operationTimedOut(R::operation))));
            issue(map, key);
        });
        return;
    }
}

// Gives the finished request to the caller and removes it. If call 7 timed out and call 8 is now
// the head, a late answer to 7 gets null and 8 goes on waiting.
template <class R>
std::shared_ptr<R> PeripheralProxy::takeHead(ListQueue<R>& queue, BleCallId callId) {
    // Answers are matched by call id, so a late answer to a request that
    // timed out never finishes the request now at the head.
    if (!queue || queue->empty() || queue->front()->callId != callId) {
        return nullptr;
    }
    auto head = queue->front();
    queue->pop_front();
    return head;
}

// The same match within one path. It also erases an emptied entry, on which enqueue() and issue()
// rely.
template <class R>
std::shared_ptr<R> PeripheralProxy::takeHead(KeyedQueue<R>& queue, const CBUUIDPath& key, BleCallId callId) {
    if (!queue) {
        return nullptr;
    }
    auto found = queue->find(key);
    if (found == queue->end() || found->second.front()->callId != callId) {
        return nullptr;
    }
    auto head = found->second.front();
    found->second.pop_front();
    if (found->second.empty()) {
        queue->erase(found);
    }
    return head;
}

// MARK: - Stack callbacks

void PeripheralProxy::peripheralDidReadRSSI(PeripheralRef, int rssi, ErrorRef error, BleCallId callId) {
    // The pattern of all the answers below: take the head, call back, then issue the next. Without
    // a match nothing is issued, because whatever removed the old request has already done so.
    auto request = takeHead(readRSSIRequests_, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else {
        request->callback(rssi);
    }
    issue(readRSSIRequests_);
}

// Answers with the services asked for, or with all of them when the request had no list.
void PeripheralProxy::peripheralDidDiscoverServices(PeripheralRef peripheral, ErrorRef error, BleCallId callId) {
    auto request = takeHead(serviceRequests_, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else if (request->serviceUUIDs) {
        auto lookup = servicesWithUUIDs(*peripheral, *request->serviceUUIDs);
        // All or nothing: asked for 180D and 180F with only 180D found, the caller gets an error
        // that lists 180F and not the service that is there.
        if (!lookup.missing.empty()) {
            request->callback(std::unexpected(BluetoothError::peripheralServiceNotFound(lookup.missing)));
        } else {
            request->callback(std::move(lookup.found));
        }
    } else {
        // No services counts as success with an empty list.
        request->callback(peripheral->services().value_or(Services{}));
    }
    issue(serviceRequests_);
}

void PeripheralProxy::peripheralDidDiscoverIncludedServices(PeripheralRef,
                                                            const std::shared_ptr<platform::BleService>& service,
                                                            ErrorRef error, BleCallId callId) {
    // This list is shared by all parent services, so the call id alone identifies the request.
    auto request = takeHead(includedServicesRequests_, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else if (request->serviceUUIDs) {
        // Searches the service the stack passed in, not the peripheral's own list of services.
        auto lookup = includedServicesWithUUIDs(*service, *request->serviceUUIDs);
        if (!lookup.missing.empty()) {
            request->callback(std::unexpected(BluetoothError::peripheralServiceNotFound(lookup.missing)));
        } else {
            request->callback(std::move(lookup.found));
        }
    } else {
        request->callback(service->includedServices().value_or(Services{}));
    }
    issue(includedServicesRequests_);
}

void PeripheralProxy::peripheralDidDiscoverCharacteristics(PeripheralRef,
                                                           const std::shared_ptr<platform::BleService>& service,
                                                           ErrorRef error, BleCallId callId) {
    // Ends the requests queued by characteristicStep(); their callbacks often carry on a chain and
    // queue the next request before issue() runs below.
    auto request = takeHead(characteristicRequests_, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else if (request->characteristicUUIDs) {
        auto lookup = characteristicsWithUUIDs(*service, *request->characteristicUUIDs);
        // As with services, a single missing UUID fails the whole request, and the error names
        // only the missing ones.
        if (!lookup.missing.empty()) {
            request->callback(std::unexpected(BluetoothError::peripheralCharacteristicNotFound(lookup.missing)));
        } else {
            request->callback(std::move(lookup.found));
        }
    } else {
        request->callback(service->characteristics().value_or(Characteristics{}));
    }
    issue(characteristicRequests_);
}

void PeripheralProxy::peripheralDidDiscoverDescriptors(PeripheralRef,
                                                       const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                                                       ErrorRef error, BleCallId callId) {
    auto request = takeHead(descriptorRequests_, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else {
        // Hands over the complete list without comparing UUIDs; descriptorOf() does that in its
        // own callback.
        request->callback(characteristic->descriptors().value_or(Descriptors{}));
    }
    issue(descriptorRequests_);
}

void PeripheralProxy::peripheralDidUpdateValue(PeripheralRef,
                                               const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                                               ErrorRef error, BleCallId callId) {
    if (callId == platform::unsolicitedCall) {
        // A notification or an indication: it never answers a pending read,
        // even of the same characteristic.
        if (!characteristic->isNotifying()) {
            return;
        }
        platform::UserInfo userInfo{{"characteristic", characteristic}};
        // The characteristic is included either way, so observers should look for "error" before
        // they use its value.
        if (error) {
            userInfo.emplace("error", *error);
        }
        post(Peripheral::PeripheralCharacteristicValueUpdate, std::move(userInfo));
        return;
    }
    // Rebuilt from the delivered object, and equal to the key stored with the request as long as
    // the UUID path is the same.
    const CBUUIDPath key(*characteristic);
    auto request = takeHead(readCharacteristicRequests_, key, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else {
        // The value is read from the characteristic at this moment; if it has none, the read
        // succeeds with empty data.
        request->callback(characteristic->value().value_or(platform::Data{}));
    }
    issue(readCharacteristicRequests_, key);
}

void PeripheralProxy::peripheralDidWriteValue(PeripheralRef,
                                              const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                                              ErrorRef error, BleCallId callId) {
    const CBUUIDPath key(*characteristic);
    auto request = takeHead(writeCharacteristicValueRequests_, key, callId);
    if (!request) {
        return;
    }
    // Copies the callback and the error, because the request and the stack's arguments may be gone
    // when the block runs.
    onLaterTurn([callback = request->callback, error] {
        if (error) {
            callback(std::unexpected(*error));
        } else {
            callback({});
        }
    });
    // Doesn't wait for the block above, so the next write can go out before the caller hears of
    // this one.
    issue(writeCharacteristicValueRequests_, key);
}

// Reports the actual state from the characteristic, so a caller who enabled notifications learns
// whether they are on.
void PeripheralProxy::peripheralDidUpdateNotificationState(
    PeripheralRef, const std::shared_ptr<platform::BleCharacteristic>& characteristic, ErrorRef error,
    BleCallId callId) {
    const CBUUIDPath key(*characteristic);
    auto request = takeHead(updateNotificationStateRequests_, key, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else {
        request->callback(characteristic->isNotifying());
    }
    issue(updateNotificationStateRequests_, key);
}

// Besides the stack's error, a value that doesn't fit the descriptor's kind also ends the read as
// a failure.
void PeripheralProxy::peripheralDidUpdateValue(PeripheralRef, const std::shared_ptr<platform::BleDescriptor>& descriptor,
                                               ErrorRef error, BleCallId callId) {
    const CBUUIDPath key(*descriptor);
    auto request = takeHead(readDescriptorRequests_, key, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else {
        // Filled in either the try or the catch branch. The callback runs after both, so a
        // BluetoothError it throws isn't taken for an invalid value, and it can't be called a
        // second time.
        std::optional<platform::Result<DescriptorValue>> result;
        try {
            result.emplace(DescriptorValue(descriptor));
        } catch (const BluetoothError& invalid) {
            result.emplace(std::unexpected(platform::Error(invalid)));
        }
        request->callback(std::move(*result));
    }
    issue(readDescriptorRequests_, key);
}

// Calls back in the same turn, while the acknowledgement of a characteristic write is deferred.
void PeripheralProxy::peripheralDidWriteValue(PeripheralRef, const std::shared_ptr<platform::BleDescriptor>& descriptor,
                                              ErrorRef error, BleCallId callId) {
    const CBUUIDPath key(*descriptor);
    auto request = takeHead(writeDescriptorValueRequests_, key, callId);
    if (!request) {
        return;
    }
    if (error) {
        request->callback(std::unexpected(*error));
    } else {
        request->callback({});
    }
    issue(writeDescriptorValueRequests_, key);
}

void PeripheralProxy::peripheralDidUpdateName(PeripheralRef peripheral) {
    platform::UserInfo userInfo;
    // The key is left out when there is no name, so observers must allow for its absence.
    if (auto name = peripheral->name()) {
        userInfo.emplace("name", *name);
    }
    post(Peripheral::PeripheralNameUpdate, std::move(userInfo));
}

void PeripheralProxy::peripheralDidModifyServices(PeripheralRef,
                                                  const std::vector<std::shared_ptr<platform::BleService>>& invalidated) {
    // Passes the stack's objects on; requests already queued for those services stay in their
    // queues.
    post(Peripheral::PeripheralModifedServices, {{"invalidatedServices", invalidated}});
}

void PeripheralProxy::post(std::string_view name, platform::UserInfo userInfo) {
    // Without a living handle there is no sender to name, so the notification is dropped. The
    // strong reference also keeps the handle valid until post() returns.
    if (auto owner = peripheral_.lock()) {
        platform::NotificationCenter::defaultCenter().post(std::string(name), owner.get(), std::move(userInfo));
    }
}

} // namespace kx

/*
 * Turns each callback form of the peripheral into a coroutine. A method captures its arguments and
 * a strong reference to the handle in a lambda that calls the callback form, and awaitTwin() runs
 * that lambda, suspends until the completion comes, and then returns the value or raises the
 * error. A guard shared by all copies of the completion lets the first call through and logs a
 * second or a missing one. The strings passed along are labels for that log only.
 */
#include "Kx/Bluetooth/Peripheral.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <atomic>
#include <type_traits>

namespace kx {
namespace {

// Watches the one resumption of an awaitable form: a second call of its
// completion, or a completion dropped without a call (the task would wait
// for ever), is a programming error of the layer, logged under the form's
// name.
class ResumptionGuard {
public:
    // The label is the only hint in the log to which form went wrong, so it should name the
    // awaitable form.
    explicit ResumptionGuard(std::string label) : label_(std::move(label)) {}
    ~ResumptionGuard() {
        // Runs when the last copy of the completion is gone. By then nobody is left who could
        // resume the task, so an unset flag means it waits for ever.
        if (!resumed_.load()) {
            kxlog("Programming error: " + label_ + " was never resumed", __FILE__, "awaitTwin", __LINE__);
        }
    }
    bool resume() {
        // exchange() sets the flag and reads the old value in one step, so of two threads that
        // complete at once exactly one sees false and goes on.
        if (resumed_.exchange(true)) {
            kxlog("Programming error: " + label_ + " was resumed twice", __FILE__, "awaitTwin", __LINE__);
            return false;
        }
        return true;
    }

private:
    std::string label_;
    // Atomic because a completion may arrive on another thread than the one that started the
    // operation.
    std::atomic<bool> resumed_{false};
};

// The one adapter from a callback form to its awaitable twin.
template <class T>
platform::Task<T> awaitTwin(std::string label, std::function<void(Completion<T>)> start) {
    // The awaiter is a named local: GCC 12 mishandles temporaries with
    // destructors inside a co_await expression.
    std::function<void(std::function<void(platform::Result<T>)>)> starter =
        [label = std::move(label), start = std::move(start)](std::function<void(platform::Result<T>)> done) {
            // Shared, since a std::function can be copied: each copy of the completion must see
            // the same flag, and the never-resumed check must wait for the last of them.
            auto guard = std::make_shared<ResumptionGuard>(label);
            start([guard, done = std::move(done)](platform::Result<T> value) {
                // A second call is dropped here; passing it on would resume a coroutine that has
                // already moved on.
                if (guard->resume()) {
                    done(std::move(value));
                }
            });
        };
    auto awaiter = platform::awaitCallback<platform::Result<T>>(std::move(starter));
    auto result = co_await awaiter;
    // raiseError() must not return: for a non-void T the next step reads the value, which a failed
    // result doesn't have.
    if (!result) {
        raiseError(result.error());
    }
    // Result<void> has no value to move out, so the void forms just run off the end.
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*result);
    }
}

} // namespace

platform::Task<void> Peripheral::connect(std::optional<double> timeout) {
    // Keeps the handle alive until the operation ends, even if the caller lets go of it while
    // waiting. It needs a handle owned by a shared_ptr, which create() ensures.
    auto self = shared_from_this();
    auto twin = awaitTwin<void>("connect(timeout:)", [self, timeout](Completion<void> done) {
        // The extra completion argument selects the callback overload; without it the call would
        // pick this awaitable form again.
        self->connect(timeout, std::move(done));
    });
    // The task is a named local here as well, in line with the rule for awaiters in awaitTwin().
    co_await twin;
}

platform::Task<void> Peripheral::disconnect() {
    auto self = shared_from_this();
    auto twin = awaitTwin<void>("disconnect()", [self](Completion<void> done) { self->disconnect(std::move(done)); });
    co_await twin;
}

platform::Task<int> Peripheral::readRssi() {
    auto self = shared_from_this();
    // The spelling differs between the twins: readRssi() awaits, readRSSI() takes the callback.
    auto twin = awaitTwin<int>("readRssi()", [self](Completion<int> done) { self->readRSSI(std::move(done)); });
    co_return co_await twin;
}

platform::Task<Services> Peripheral::discoverServices(std::optional<CBUUIDConvertibles> uuids) {
    auto self = shared_from_this();
    // The list is captured by copy, because the lambda runs from inside the awaiter and must not
    // depend on the parameters' lifetime.
    auto twin = awaitTwin<Services>("discoverServices(_:)", [self, uuids](Completion<Services> done) {
        self->discoverServices(uuids, std::move(done));
    });
    co_return co_await twin;
}

platform::Task<Services> Peripheral::discoverIncludedServices(std::optional<CBUUIDConvertibles> uuids,
                                                              CBUUIDConvertible service) {
    auto self = shared_from_this();
    auto twin = awaitTwin<Services>(
        "discoverIncludedServices(_:service:)",
        [self, uuids, service](Completion<Services> done) { self->discoverIncludedServices(uuids, service, std::move(done)); });
    co_return co_await twin;
}

platform::Task<Characteristics> Peripheral::discoverCharacteristics(std::optional<CBUUIDConvertibles> uuids,
                                                                    CBUUIDConvertible ofService) {
    auto self = shared_from_this();
    auto twin = awaitTwin<Characteristics>(
        "discoverCharacteristics(_:ofService:)", [self, uuids, ofService](Completion<Characteristics> done) {
            self->discoverCharacteristics(uuids, ofService, std::move(done));
        });
    co_return co_await twin;
}

platform::Task<Descriptors> Peripheral::discoverDescriptors(CBUUIDConvertible of, CBUUIDConvertible fromService) {
    auto self = shared_from_this();
    // The characteristic comes first and its service second, in the label, the capture and the
    // call alike; both have the same type, so a swap would compile.
    auto twin = awaitTwin<Descriptors>(
        "discoverDescriptors(of:fromService:)",
        [self, of, fromService](Completion<Descriptors> done) { self->discoverDescriptors(of, fromService, std::move(done)); });
    co_return co_await twin;
}

platform::Task<Descriptors> Peripheral::discoverDescriptors(std::shared_ptr<platform::BleCharacteristic> of) {
    auto self = shared_from_this();
    // Capturing the shared_ptr keeps the characteristic alive, but the callback form still fails
    // if it has lost its service meanwhile.
    auto twin = awaitTwin<Descriptors>(
        "discoverDescriptors(of:)", [self, of](Completion<Descriptors> done) { self->discoverDescriptors(of, std::move(done)); });
    co_return co_await twin;
}

platform::Task<platform::Data> Peripheral::readValue(CBUUIDConvertible of, CBUUIDConvertible fromService) {
    auto self = shared_from_this();
    auto twin = awaitTwin<platform::Data>(
        "readValue(of:fromService:)",
        [self, of, fromService](Completion<platform::Data> done) { self->readValue(of, fromService, std::move(done)); });
    co_return co_await twin;
}

platform::Task<platform::Data> Peripheral::readValue(std::shared_ptr<platform::BleCharacteristic> of) {
    auto self = shared_from_this();
    auto twin = awaitTwin<platform::Data>(
        "readValue(of:)", [self, of](Completion<platform::Data> done) { self->readValue(of, std::move(done)); });
    co_return co_await twin;
}

platform::Task<DescriptorValue> Peripheral::readValue(CBUUIDConvertible of, CBUUIDConvertible from,
                                                      CBUUIDConvertible ofService) {
    auto self = shared_from_this();
    // Also raises when the device answered but the value doesn't fit the descriptor's kind, since
    // the proxy reports that as a failure.
    auto twin = awaitTwin<DescriptorValue>(
        "readValue(of:from:ofService:)", [self, of, from, ofService](Completion<DescriptorValue> done) {
            self->readValue(of, from, ofService, std::move(done));
        });
    co_return co_await twin;
}

platform::Task<DescriptorValue> Peripheral::readValue(std::shared_ptr<platform::BleDescriptor> of) {
    auto self = shared_from_this();
    // The pointer type alone separates this from the characteristic read, and both log under the
    // same label.
    auto twin = awaitTwin<DescriptorValue>(
        "readValue(of:)", [self, of](Completion<DescriptorValue> done) { self->readValue(of, std::move(done)); });
    co_return co_await twin;
}

platform::Task<void> Peripheral::write(platform::Data value, CBUUIDConvertible of, CBUUIDConvertible fromService,
                                       platform::BleWriteType type) {
    auto self = shared_from_this();
    auto twin = awaitTwin<void>("write(value:of:fromService:type:)",
                             [self, value, of, fromService, type](Completion<void> done) {
                                 // The value moves from first place to behind the UUIDs, as
                                 // writeValue() expects it there.
                                 self->writeValue(of, fromService, value, type, std::move(done));
                             });
    co_await twin;
}

platform::Task<void> Peripheral::write(platform::Data value, std::shared_ptr<platform::BleCharacteristic> of,
                                       platform::BleWriteType type) {
    auto self = shared_from_this();
    // With a type other than withResponse the task resumes once the stack has taken the write.
    auto twin = awaitTwin<void>("write(value:of:type:)", [self, value, of, type](Completion<void> done) {
        self->writeValue(of, value, type, std::move(done));
    });
    co_await twin;
}

platform::Task<void> Peripheral::write(platform::Data value, CBUUIDConvertible of, CBUUIDConvertible fromCharac,
                                       CBUUIDConvertible ofService) {
    auto self = shared_from_this();
    auto twin = awaitTwin<void>("write(value:of:fromCharac:ofService:)",
                             [self, value, of, fromCharac, ofService](Completion<void> done) {
                                 // Three UUIDs and no write type lead to the descriptor write,
                                 // which is always answered by the device or the time-out.
                                 self->writeValue(of, fromCharac, ofService, value, std::move(done));
                             });
    co_await twin;
}

platform::Task<void> Peripheral::write(platform::Data value, std::shared_ptr<platform::BleDescriptor> of) {
    auto self = shared_from_this();
    auto twin = awaitTwin<void>("write(value:of:)",
                             [self, value, of](Completion<void> done) { self->writeValue(of, value, std::move(done)); });
    co_await twin;
}

platform::Task<bool> Peripheral::setNotify(bool enabled, CBUUIDConvertible for_, CBUUIDConvertible ofService) {
    auto self = shared_from_this();
    auto twin = awaitTwin<bool>("setNotify(enabled:for:ofService:)",
                                       [self, enabled, for_, ofService](Completion<bool> done) {
                                           // The awaited bool is the state reported afterwards, so
                                           // it can differ from enabled without an error being
                                           // raised.
                                           self->setNotifyValue(enabled, for_, ofService, std::move(done));
                                       });
    co_return co_await twin;
}

platform::Task<bool> Peripheral::setNotify(bool enabled, std::shared_ptr<platform::BleCharacteristic> of) {
    auto self = shared_from_this();
    // Same result as the UUID form; an object without a service raises before any request is
    // queued.
    auto twin = awaitTwin<bool>("setNotify(enabled:of:)", [self, enabled, of](Completion<bool> done) {
        self->setNotifyValue(enabled, of, std::move(done));
    });
    co_return co_await twin;
}

} // namespace kx

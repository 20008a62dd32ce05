#include "Tovo/Sources/Devices/SmartZ90Device.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/TovoError.hpp"

namespace tovo {

namespace smart_z90_device_detail {
namespace {

void completeOnMain(Device::Completion complete, platform::Result<void> result) {
    platform::DispatchQueue::main()->async([complete = std::move(complete), result = std::move(result)] {
        if (complete) {
            complete(result);
        }
    });
}

}  // namespace
}  // namespace smart_z90_device_detail

using platform::Data;
using platform::Result;
using platform::Value;

SmartZ90Device::SmartZ90Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvoSmartZ90);
}

bool SmartZ90Device::isAcknowledged(const Data& answer) {
    return !answer.empty() && answer[0] == 0x06;
}

Value::Dictionary SmartZ90Device::options() const {
    auto options = Device::options();
    options["constantReadMode"] = Value(constantReadMode);
    return options;
}

void SmartZ90Device::setOptions(const Value::Dictionary& options) {
    Device::setOptions(options);
    const auto it = options.find("constantReadMode");
    if (it != options.end() && it->second.isNumber()) {
        constantReadMode = it->second.asBool().value_or(constantReadMode);
    }
}

void SmartZ90Device::setup(Completion complete) {
    // Without a link the check cannot be sent, and a caller must still hear.
    if (!transport()) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    transport()->send(Data::fromHex("1B57430D"), isAcknowledged, [weakSelf, complete = std::move(complete)](Result<Data> result) {
        if (auto self = std::static_pointer_cast<SmartZ90Device>(weakSelf.lock())) {
            self->readAfterAcknowledgement(result);
        }
        if (complete) {
            complete(result ? Result<void>() : Result<void>(std::unexpected(result.error())));
        }
    });
}

void SmartZ90Device::switchConstantRead(bool on, Completion complete) {
    if (state() != ConnectionState::connected) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    if (isConstantModeEnabled() == on) {
        if (complete) {
            complete({});
        }
        return;
    }
    if (!transport()) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    transport()->send(Data::fromHex(on ? "1B57370D" : "1B57380D"), isAcknowledged,
                      [weakSelf, on, complete = std::move(complete)](Result<Data> result) {
                          auto self = std::static_pointer_cast<SmartZ90Device>(weakSelf.lock());
                          if (self) {
                              self->readAfterAcknowledgement(result);
                          }
                          if (result && self) {
                              self->setConstantModeEnabled(on);
                          }
                          if (complete) {
                              complete(result ? Result<void>() : Result<void>(std::unexpected(result.error())));
                          }
                      });
}

void SmartZ90Device::readAfterAcknowledgement(const Result<Data>& answer) {
    // The reader types its readings on the line its ACK comes on: what came
    // after the ACK in the same read is a reading, not part of the answer.
    if (answer && answer->size() > 1 && transport()) {
        transport()->didReceive(answer->subdata(1, static_cast<int64_t>(answer->size()) - 1));
    }
}

void SmartZ90Device::enableConstantMode(bool on, Completion complete) {
    switchConstantRead(on, std::move(complete));
}

void SmartZ90Device::applyUserOptions(Completion complete) {
    if (!applyTransportOptionsIfConnected()) {
        smart_z90_device_detail::completeOnMain(std::move(complete), {});
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    switchConstantRead(constantReadMode, [weakSelf, complete = std::move(complete)](Result<void> result) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (result) {
            DeviceManagerDelegate::shared()->saveOptions(self);
        }
        smart_z90_device_detail::completeOnMain(complete, std::move(result));
    });
}

}  // namespace tovo

/*
 * Drives a reader that acknowledges its commands on the same link that carries its readings.
 * Commands go out through sendAcknowledged, which queues them behind LateAnswerWait and recognises
 * the answer with SmartZ90AnswerRule. Whatever else arrives reaches transportReceiveNewData, which
 * removes stray answers between the text lines and posts the lines. The constant-mode flag follows
 * the reader: it changes after an acknowledged switch, while constantReadMode holds what the user
 * asked for and is sent by applyUserOptions.
 */
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/SmartZ90/SmartZ90AnswerRule.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SendDataRequest.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

namespace smart_z90_device_detail {
namespace {

// Hands the result over in a later turn of the main queue, so the caller hears after its own call
// has returned, even when nothing had to be sent. An empty completion is allowed.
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

Value::Dictionary SmartZ90Device::options() const {
    auto options = Device::options();
    options["constantReadMode"] = Value(constantReadMode);
    return options;
}

void SmartZ90Device::setOptions(const Value::Dictionary& options) {
    Device::setOptions(options);
    const auto it = options.find("constantReadMode");
    // A missing or non-numeric entry leaves the present setting as it is.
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
    // Set-up is done when the reader has answered this one command; the bytes of the answer are
    // not used, while an error is passed on unchanged.
    sendAcknowledged(Data::fromHex("1B57430D"), [complete = std::move(complete)](Result<Data> result) {
        if (complete) {
            complete(result ? Result<void>() : Result<void>(std::unexpected(result.error())));
        }
    });
}

// Checks run from cheap to costly: a lost connection fails, a mode already in force succeeds
// without any traffic, and only a real change is sent.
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
    // A waiting command must not keep the device alive, hence the weak pointer. The completion is
    // still called when the device has gone.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendAcknowledged(Data::fromHex(on ? "1B57370D" : "1B57380D"),
                     [weakSelf, on, complete = std::move(complete)](Result<Data> result) {
                         auto self = std::static_pointer_cast<SmartZ90Device>(weakSelf.lock());
                         if (result && self) {
                             // Set only after the reader has accepted the switch, so a failed
                             // command leaves the flag at the old mode and a repeated call sends
                             // again.
                             self->setConstantModeEnabled(on);
                         }
                         if (complete) {
                             complete(result ? Result<void>() : Result<void>(std::unexpected(result.error())));
                         }
                     });
}

void SmartZ90Device::sendAcknowledged(const Data& command, std::function<void(Result<Data>)> complete) {
    // After a time-out the late ACK must be in and dropped before an ACK is
    // taken for this command's answer; the command goes to the link the
    // device has when its turn comes.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    LateAnswerWait::sendInTurn(
        lateAnswer_,
        linkNow(),
        [command](Transport& link) {
            auto request = link.makeRequest(command, 1, std::nullopt);
            // The rule is what separates the answer of this command from readings that arrive
            // while it waits.
            request->answerRule = std::make_shared<SmartZ90AnswerRule>();
            return request;
        },
        std::move(complete));
}

void SmartZ90Device::transportReceiveNewData() {
    if (!transport()) {
        return;
    }
    lateAnswer_->arrived();
    // An ACK or NAK that reaches the reading path answers no command that
    // waits: a late one may come whether or not a command is out by then.
    size_t dropped = 0;
    // The callback works on the same buffer that the lines are cut from, so stray answers are
    // removed before they could end up in a reading. It leaves its byte count in the local
    // variable, which is read once the cut is done.
    auto cut = takeReceivedFrames(startFlag, endFlag, baseTrimBytes(), nullptr, [this, &dropped](Data& buffer,
                                                                                                  size_t searched) {
        dropped = lineAnswers_.dropBetweenLines(buffer, searched, startFlag, endFlag, baseTrimBytes());
    });
    if (dropped > 0) {
        log("[tovo] late answer dropped: " + std::to_string(dropped) + " bytes");
    }
    postReceivedFrames(std::move(cut));
}

void SmartZ90Device::enableConstantMode(bool on, Completion complete) {
    switchConstantRead(on, std::move(complete));
}

// Without a connection there is nothing to switch, and the call still reports success; the stored
// option is sent when options are next applied to a connected reader.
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
        // Options are saved once the reader has taken the mode, not when the command failed.
        if (result) {
            DeviceManagerDelegate::shared()->saveOptions(self);
        }
        smart_z90_device_detail::completeOnMain(complete, std::move(result));
    });
}

}  // namespace tovo

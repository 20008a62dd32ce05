#pragma once

#include "Platform/Core/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovo {

// The codes clients see in the error object. 1001...1012 are valid values
// that no error case carries.
enum class TovoErrorCode : int64_t {
    first = 1001,
    characteristicNotInitialized = 1013,
    transportError,
    deviceNotConnected,
    deviceNoCurrentTag,
    deviceInvalidAddressOrLength,
    deviceLockedAddress,
    deviceInventoryError,
    deviceInvalidParameter,
    deviceOperationTimeout,
    deviceUnknownCommand,
    deviceInvalidCommand,
    deviceIncompleteData,
    deviceBadResponse,
    deviceCommandFailed,
    deviceOptionsFailure,
    deviceBadCRC,
    deviceIncompleteFrame,
    deviceJobFailure,
    deviceConnecting,
    ndefParseFailed,
    tagAuthentificateFails,
    deviceWasTurnedOff,
    deviceSetupCommandTimeout,
    deviceWasResetting,
    iClassFailedReadingPacs,
    other,
    notSupported,
    notImplemented,
    otherConnectionError,
    last = otherConnectionError,
};

std::optional<TovoErrorCode> tovoErrorCode(int64_t rawValue);

// The one error type of the device-manager framework. Completions carry it as
// a platform::Error (domain, code, message); `from` recovers the case.
class TovoError {
public:
    enum class JobResult { failed, tagLocked, readPacsNotActive, cardRemoved, cantGetTagInfo, lockNotSupported, notSupported };
    static std::string_view description(JobResult result);

    static constexpr std::string_view errorDomain = "com.carrowin.tovo.error";
    // The user-info key under which the message travels.
    static constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";

    static TovoError characteristicNotInitialized(std::string label);
    static TovoError transportError(std::string message);
    static TovoError deviceNotConnected();
    static TovoError deviceNoCurrentTag();
    static TovoError deviceInvalidAddressOrLength();
    static TovoError deviceLockedAddress();
    static TovoError deviceInventoryError();
    static TovoError deviceInvalidParameter();
    static TovoError deviceOperationTimeout();
    static TovoError deviceUnknownCommand();
    static TovoError deviceInvalidCommand();
    static TovoError deviceIncompleteData();
    static TovoError deviceBadResponse(std::string text);
    static TovoError deviceCommandFailed(std::string message);
    static TovoError deviceOptionsFailure(std::optional<std::string> text);
    static TovoError deviceBadCRC();
    static TovoError deviceIncompleteFrame(std::string text);
    static TovoError deviceJobFailure(JobResult result, std::optional<std::string> text);
    static TovoError deviceConnecting();
    static TovoError ndefParseFailed();
    static TovoError tagAuthentificateFails();
    static TovoError deviceWasTurnedOff();
    static TovoError deviceSetupCommandTimeout();
    static TovoError deviceWasResetting();
    static TovoError iClassFailedReadingPacs();
    static TovoError other(std::string text);
    static TovoError otherConnectionError(std::string text);
    static TovoError notSupported(std::string message);
    static TovoError notImplemented(std::string file, std::string function, int64_t line);

    TovoErrorCode code() const { return code_; }
    int64_t errorCode() const { return static_cast<int64_t>(code_); }
    std::string errorDescription() const;
    // The platform error object: domain, code, message and exactly one
    // user-info entry holding the message.
    platform::Error error() const;
    operator platform::Error() const { return error(); }

    // The case of an error object of this domain. Payloads come back from the
    // message; a job failure comes back as `failed` with its message as text.
    static std::optional<TovoError> from(const platform::Error& error);
    // Whether the error object is this case (domain and code).
    static bool is(const platform::Error& error, TovoErrorCode code);

    // Same case and equal payloads; the messages play no part, and an absent
    // text differs from an empty one.
    friend bool operator==(const TovoError&, const TovoError&) = default;

private:
    explicit TovoError(TovoErrorCode code) : code_(code) {}

    TovoErrorCode code_;
    std::optional<std::string> text_;
    std::string function_;
    int64_t line_ = 0;
    JobResult jobResult_ = JobResult::failed;
};

}  // namespace tovo

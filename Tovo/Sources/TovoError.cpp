/*
 * Builds the framework's error values, words them as messages and converts them to and from
 * platform::Error. A factory picks the code and fills the payload fields, errorDescription merges
 * both into one text, and error() packs that text with domain and code. On the way back, from()
 * has just the message to recover a payload from, so it removes the fixed wording that
 * errorDescription added. The wording in those two functions therefore has to change together.
 */
#include "Tovo/Sources/TovoError.hpp"

namespace tovo {

namespace {

// The bold tags and line breaks are part of the text and reach the error message unchanged.
constexpr std::string_view iClassMessage =
    "Reading badge number (via PAC) failed.\n"
    "<b>Verify the badge remains near the reader when reading.</b>\n"
    "Verify the KN2 supports the type of badge being scanned. For example to read an iClass badge requires iClass "
    "version of KN2";


// A message without the prefix comes back whole, so from() then keeps the entire message as the
// payload instead of failing.
std::string stripPrefix(const std::string& message, std::string_view prefix) {
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

}  // namespace

std::optional<TovoErrorCode> tovoErrorCode(int64_t rawValue) {
    // Accepts 1001 to 1041. A number such as 1005 passes although no enumerator has it, which is
    // valid because the enum has a fixed underlying type; from() filters these out later.
    if (rawValue < static_cast<int64_t>(TovoErrorCode::first) || rawValue > static_cast<int64_t>(TovoErrorCode::last)) {
        return std::nullopt;
    }
    return static_cast<TovoErrorCode>(rawValue);
}

std::string_view TovoError::description(JobResult result) {
    switch (result) {
    case JobResult::failed: return "Failed";
    case JobResult::tagLocked: return "Current tag is locked";
    // An empty text, so a job failure with this result and no text of its own has an empty
    // message.
    case JobResult::readPacsNotActive: return "";
    case JobResult::cardRemoved: return "Current task terminated due to removed card";
    case JobResult::cantGetTagInfo: return "Failed to get Tag info block";
    case JobResult::lockNotSupported: return "Lock command not supported";
    case JobResult::notSupported: return "Not supported";
    }
    return "";
}

// Defines the factory of a case without payload. The one name is used for both the function and
// the enumerator, so the two have to be spelled the same.
#define TOVO_PLAIN_CASE(name)                                                                                          \
    TovoError TovoError::name() { return TovoError(TovoErrorCode::name); }
TOVO_PLAIN_CASE(deviceNotConnected)
TOVO_PLAIN_CASE(deviceNoCurrentTag)
TOVO_PLAIN_CASE(deviceInvalidAddressOrLength)
TOVO_PLAIN_CASE(deviceLockedAddress)
TOVO_PLAIN_CASE(deviceInventoryError)
TOVO_PLAIN_CASE(deviceInvalidParameter)
TOVO_PLAIN_CASE(deviceOperationTimeout)
TOVO_PLAIN_CASE(deviceUnknownCommand)
TOVO_PLAIN_CASE(deviceInvalidCommand)
TOVO_PLAIN_CASE(deviceIncompleteData)
TOVO_PLAIN_CASE(deviceBadCRC)
TOVO_PLAIN_CASE(deviceConnecting)
TOVO_PLAIN_CASE(ndefParseFailed)
TOVO_PLAIN_CASE(tagAuthentificateFails)
TOVO_PLAIN_CASE(deviceWasTurnedOff)
TOVO_PLAIN_CASE(deviceSetupCommandTimeout)
TOVO_PLAIN_CASE(deviceWasResetting)
TOVO_PLAIN_CASE(iClassFailedReadingPacs)
#undef TOVO_PLAIN_CASE

#define TOVO_TEXT_CASE(name)                                                                                           \
    TovoError TovoError::name(std::string text) {                                                                      \
        TovoError error(TovoErrorCode::name);                                                                          \
        error.text_ = std::move(text);                                                                                 \
        return error;                                                                                                  \
    }
TOVO_TEXT_CASE(characteristicNotInitialized)
TOVO_TEXT_CASE(transportError)
TOVO_TEXT_CASE(deviceBadResponse)
TOVO_TEXT_CASE(deviceCommandFailed)
TOVO_TEXT_CASE(deviceIncompleteFrame)
TOVO_TEXT_CASE(other)
TOVO_TEXT_CASE(otherConnectionError)
TOVO_TEXT_CASE(notSupported)
#undef TOVO_TEXT_CASE

TovoError TovoError::deviceOptionsFailure(std::optional<std::string> text) {
    TovoError error(TovoErrorCode::deviceOptionsFailure);
    // An absent text stays absent here, and comparison tells it from an empty one. Both give an
    // empty message, though, so after error() and from() the text is present and empty.
    error.text_ = std::move(text);
    return error;
}

TovoError TovoError::deviceJobFailure(JobResult result, std::optional<std::string> text) {
    TovoError error(TovoErrorCode::deviceJobFailure);
    // The result is kept even when a text is given; it takes part in comparison, while the message
    // then shows the text alone.
    error.jobResult_ = result;
    error.text_ = std::move(text);
    return error;
}

TovoError TovoError::notImplemented(std::string file, std::string function, int64_t line) {
    TovoError error(TovoErrorCode::notImplemented);
    // The file name travels in text_, which the other cases use for their message text; function
    // and line have their own fields.
    error.text_ = std::move(file);
    error.function_ = std::move(function);
    error.line_ = line;
    return error;
}

std::string TovoError::errorDescription() const {
    // An absent text reads as empty from here on; the job failure case looks at text_ itself
    // because there the difference matters.
    const std::string text = text_.value_or("");
    switch (code_) {
    case TovoErrorCode::characteristicNotInitialized: return text + " characteristic isn't initialized";
    case TovoErrorCode::transportError: return text;
    case TovoErrorCode::deviceNotConnected: return "Device not connected";
    case TovoErrorCode::deviceNoCurrentTag: return "No current tag. Put tag on reader or move close";
    case TovoErrorCode::deviceInvalidAddressOrLength: return "Invalid address or length in command";
    case TovoErrorCode::deviceLockedAddress: return "Address is locked";
    case TovoErrorCode::deviceInventoryError: return "Inventory command errror";
    case TovoErrorCode::deviceInvalidParameter: return "Invalid parameter in command";
    case TovoErrorCode::deviceOperationTimeout: return "Timeout";
    case TovoErrorCode::deviceUnknownCommand: return "Unknown command";
    case TovoErrorCode::deviceInvalidCommand: return "Invalid command";
    case TovoErrorCode::deviceIncompleteData: return "Incomplete data packet";
    case TovoErrorCode::deviceBadResponse: return "Bad response from device: " + text;
    case TovoErrorCode::deviceCommandFailed: return "Failure: " + text;
    case TovoErrorCode::deviceOptionsFailure: return text;
    case TovoErrorCode::deviceBadCRC: return "Incorrect packet CRC";
    case TovoErrorCode::deviceIncompleteFrame: return "frame incoplete: " + text;
    // The result's standard wording is used when no text was given. A text that is present but
    // empty wins over it and gives an empty message.
    case TovoErrorCode::deviceJobFailure: return text_ ? *text_ : std::string(description(jobResult_));
    case TovoErrorCode::deviceConnecting: return "Device is connecting now";
    case TovoErrorCode::ndefParseFailed: return "Can't read NDEF data. NDEF data is empty or not formatted.";
    case TovoErrorCode::tagAuthentificateFails: return "Failed to authentificate tag";
    case TovoErrorCode::deviceWasTurnedOff: return "Device was turned off";
    case TovoErrorCode::deviceSetupCommandTimeout: return "Setup command response timeout";
    case TovoErrorCode::deviceWasResetting: return "Device was reset";
    case TovoErrorCode::iClassFailedReadingPacs: return std::string(iClassMessage);
    case TovoErrorCode::other: return text;
    // The leading space belongs to the message, and from() takes it off again.
    case TovoErrorCode::notSupported: return " " + text;
    case TovoErrorCode::notImplemented:
        return "NOT IMPLEMENTED: " + function_ + " @ " + text + ":" + std::to_string(line_);
    case TovoErrorCode::otherConnectionError: return text;
    // Marks the start of the code range and has no wording; it leaves the switch and returns the
    // plain text, as an unnamed code would.
    case TovoErrorCode::first: break;
    }
    return text;
}

platform::Error TovoError::error() const {
    std::string message = errorDescription();
    // The message is copied into the dictionary first, because the next statement moves it into
    // the error object.
    platform::Value::Dictionary userInfo{{std::string(localizedDescriptionKey), platform::Value(message)}};
    return platform::Error(std::string(errorDomain), errorCode(), std::move(message), std::move(userInfo));
}

bool TovoError::is(const platform::Error& error, TovoErrorCode code) {
    // The domain is compared too, since another domain may use the same number for something else.
    return error.domain() == errorDomain && error.code() == static_cast<int64_t>(code);
}

std::optional<TovoError> TovoError::from(const platform::Error& error) {
    if (error.domain() != errorDomain) {
        return std::nullopt;
    }
    const auto code = tovoErrorCode(error.code());
    // Codes 1001 to 1012 are in the valid range but stand for no case, so they give no error
    // value.
    if (!code || *code < TovoErrorCode::characteristicNotInitialized) {
        return std::nullopt;
    }
    const std::string& message = error.message();
    switch (*code) {
    case TovoErrorCode::characteristicNotInitialized: {
        constexpr std::string_view suffix = " characteristic isn't initialized";
        // "Battery characteristic isn't initialized" gives the label "Battery"; a message with
        // another ending becomes the label as it is.
        std::string label = message.ends_with(suffix) ? message.substr(0, message.size() - suffix.size()) : message;
        return characteristicNotInitialized(std::move(label));
    }
    case TovoErrorCode::transportError: return transportError(message);
    case TovoErrorCode::deviceBadResponse: return deviceBadResponse(stripPrefix(message, "Bad response from device: "));
    case TovoErrorCode::deviceCommandFailed: return deviceCommandFailed(stripPrefix(message, "Failure: "));
    case TovoErrorCode::deviceOptionsFailure: return deviceOptionsFailure(message);
    case TovoErrorCode::deviceIncompleteFrame: return deviceIncompleteFrame(stripPrefix(message, "frame incoplete: "));
    // The message does not say which result it came from. A tagLocked failure without text returns
    // as failed with the text "Current tag is locked": the same message, but not equal to the
    // original value.
    case TovoErrorCode::deviceJobFailure: return deviceJobFailure(JobResult::failed, message);
    case TovoErrorCode::other: return other(message);
    case TovoErrorCode::otherConnectionError: return otherConnectionError(message);
    case TovoErrorCode::notSupported: return notSupported(stripPrefix(message, " "));
    case TovoErrorCode::notImplemented: {
        // "NOT IMPLEMENTED: <function> @ <file>:<line>"
        const std::string body = stripPrefix(message, "NOT IMPLEMENTED: ");
        const auto at = body.find(" @ ");
        const auto colon = body.rfind(':');
        // A last colon before the separator belongs to the function name, which means no line
        // number follows the file. The whole body is then kept as the function. Past this check
        // colon is at least at + 3, so the length computed below cannot be negative.
        if (at == std::string::npos || colon == std::string::npos || colon < at) {
            return notImplemented("", body, 0);
        }
        // Stays 0 when the digits are missing or too large, because std::stoll then throws and the
        // exception is swallowed.
        int64_t line = 0;
        try {
            line = std::stoll(body.substr(colon + 1));
        } catch (const std::exception&) {
        }
        return notImplemented(body.substr(at + 3, colon - at - 3), body.substr(0, at), line);
    }
    case TovoErrorCode::first: return std::nullopt;
    // The remaining cases have no payload, so the code alone restores them; the incoming message
    // is dropped in favour of the fixed wording.
    default: return TovoError(*code);
    }
}

}  // namespace tovo

/*
 * Turns calls on a Device into text commands for its serial module and passes the outcome to a
 * completion. Plain commands go through command(); those with their own time-out or result type
 * call the transport directly. The transport refuses text commands unless its mode is remoteCmd,
 * so a caller runs startCommandMode, waits for its completion, sends commands and then calls
 * endCommandMode to go back to stream. The two pairing calls need a WQ5NordicTransport instead and
 * use that class's own calls. Nothing is stored here: the mode and the requests belong to the
 * transport.
 */
#include "Tovo/Sources/Transports/QemConnCommands.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/WQ5NordicTransport.hpp"

namespace tovo {

namespace {

// The cast gives null both for a device without a transport and for one whose transport is of
// another type, so callers need a single test for either case.
std::shared_ptr<QemConnTransport> moduleOf(Device& device) {
    return std::dynamic_pointer_cast<QemConnTransport>(device.transport());
}

// Shared path of the plain commands. An empty completion is allowed: it is tested here before the
// error is handed over, and replyOnMain in the transport tests it for later results.
void command(Device& device, const std::string& text, const QemConnCommands::CommandCompletion& complete) {
    auto transport = moduleOf(device);
    if (!transport) {
        if (complete) {
            complete(std::unexpected(QemConnCommands::notSupportedError()));
        }
        return;
    }
    transport->sendQemConn(text, complete);
}

platform::Error nordicOnly() {
    return TovoError::notSupported("Only Nordic WQ5e supports this option").error();
}

}  // namespace

platform::Error QemConnCommands::notSupportedError() {
    return TovoError::notSupported("Device not support Carrowin Connect protocol").error();
}

// Commands sent before the completion has run may still be refused, because the transport's mode
// changes only once the module has answered. The completion must not be empty, as the error path
// calls it without a test.
void QemConnCommands::startCommandMode(Device& device, Completion complete) {
    auto transport = moduleOf(device);
    if (!transport) {
        complete(std::unexpected(notSupportedError()));
        return;
    }
    transport->setQemConn(QemConnMode::remoteCmd, std::move(complete));
}

void QemConnCommands::endCommandMode(Device& device, Completion complete) {
    auto transport = moduleOf(device);
    if (!transport) {
        if (complete) {
            complete(std::unexpected(notSupportedError()));
        }
        return;
    }
    transport->setQemConn(QemConnMode::stream, std::move(complete));
}

// The text is given without CR LF, which makeCommandRequest appends, and must be ASCII, or the
// transport answers with deviceInvalidCommand.
void QemConnCommands::send(Device& device, const std::string& text, CommandCompletion complete) {
    command(device, text, complete);
}

void QemConnCommands::getSystemVersion(Device& device, CommandCompletion complete) {
    command(device, "get sy v", complete);
}

void QemConnCommands::getBaudrate(Device& device, CommandCompletion complete) {
    command(device, "get ua b", complete);
}

// A refusal by the module does not arrive as an error: it is the QemConnResponse code in the
// result pair, so callers must look at both.
void QemConnCommands::setBaudrate(Device& device, int64_t baudrate, CommandCompletion complete) {
    command(device, "set ua b " + std::to_string(baudrate), complete);
}

void QemConnCommands::getSystemActiveTime(Device& device, CommandCompletion complete) {
    command(device, "get sy a t", complete);
}

void QemConnCommands::setSystemActiveTime(Device& device, int64_t seconds, CommandCompletion complete) {
    command(device, "set sy a t " + std::to_string(seconds), complete);
}

void QemConnCommands::getBtPin(Device& device, CommandCompletion complete) {
    command(device, "get sy pin", complete);
}

void QemConnCommands::setBtPin(Device& device, const std::string& pin, CommandCompletion complete) {
    // The prefix must stay the same as in QemConnTransport::secretArgumentOffset, which uses it to
    // mask the PIN in the log.
    command(device, "set sy pin " + pin, complete);
}

void QemConnCommands::sendSessionKey(Device& device, const std::string& key, CommandCompletion complete) {
    // "ck " is likewise a prefix known to secretArgumentOffset; changing it only here would log
    // the key unmasked.
    command(device, "ck " + key, complete);
}

void QemConnCommands::getSystemDiscoveryName(Device& device, CommandCompletion complete) {
    command(device, "get sy d n", complete);
}

void QemConnCommands::getBtAddress(Device& device, CommandCompletion complete) {
    command(device, "get bl a", complete);
}

void QemConnCommands::getUserStorageValue(Device& device, CommandCompletion complete) {
    command(device, "get us v", complete);
}

void QemConnCommands::getHidMode(Device& device, HIDModeCompletion complete) {
    auto transport = moduleOf(device);
    if (!transport) {
        complete(std::unexpected(notSupportedError()));
        return;
    }
    // The short wait applies to this exchange only, so requests queued
    // meanwhile keep the link's own time-out.
    transport->sendQemConn("get sy h k", hidModeTimeout,
                           [complete](platform::Result<QemConnTransport::CommandResult> result) {
                               if (!result) {
                                   complete(std::unexpected(result.error()));
                                   return;
                               }
                               const std::string& text = result->second;
                               std::optional<QemConnHIDMode> mode;
                               // Only the first character counts: "2" gives win10, while "7"
                               // passes the digit test but is turned down by qemConnHIDMode. Empty
                               // text leaves the mode unset too, and both end as
                               // deviceBadResponse.
                               if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
                                   mode = qemConnHIDMode(text[0] - '0');
                               }
                               if (!mode) {
                                   complete(std::unexpected(TovoError::deviceBadResponse(text).error()));
                                   return;
                               }
                               complete(*mode);
                           });
}

void QemConnCommands::setHidMode(Device& device, QemConnHIDMode mode, CommandCompletion complete) {
    // The enum's number is what goes out, so win10 is sent as "set sy h k 2".
    command(device, "set sy h k " + std::to_string(static_cast<int64_t>(mode)), complete);
}

void QemConnCommands::getAll(Device& device, VariablesCompletion complete) {
    auto transport = moduleOf(device);
    if (!transport) {
        complete(std::unexpected(notSupportedError()));
        return;
    }
    transport->sendQemConnGetAll(std::move(complete));
}

void QemConnCommands::readPairingMode(Device& device, BoolCompletion complete) {
    auto transport = std::dynamic_pointer_cast<WQ5NordicTransport>(device.transport());
    if (!transport) {
        complete(std::unexpected(nordicOnly()));
        return;
    }
    transport->sendWithResponse(WQ5NordicTransport::commandLine(WQ5NordicTransport::readPairingCommand),
                                [complete](platform::Result<std::string> answer) {
                                    if (!answer) {
                                        complete(std::unexpected(answer.error()));
                                        return;
                                    }
                                    // Any answer other than "00" is reported as true.
                                    complete(*answer != "00");
                                });
}

void QemConnCommands::writePairingMode(Device& device, bool enabled, Completion complete) {
    auto transport = std::dynamic_pointer_cast<WQ5NordicTransport>(device.transport());
    if (!transport) {
        complete(std::unexpected(nordicOnly()));
        return;
    }
    transport->writePairingMode(enabled, std::move(complete));
}

}  // namespace tovo

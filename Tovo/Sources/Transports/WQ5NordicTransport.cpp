/*
 * Talks to the reader's Bluetooth module with its own short commands. Each operation builds a line
 * with commandLine, passes it to sendWithResponse and turns the answer into its result in a
 * callback. Set-up chains two such exchanges, sending the address query only from the name query's
 * callback, so the two never overlap. The exchanges share lateAnswer_, which is handed to
 * sendWQ5Line with each line.
 */
#include "Tovo/Sources/Transports/WQ5NordicTransport.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"


namespace tovo {

using platform::Data;

namespace {

// Takes the text two characters at a time, so "A1B2C3" becomes "A1:B2:C3". An odd length leaves a
// single character at the end, and empty text stays empty.
std::string pairs(const std::string& text) {
    std::string joined;
    for (size_t index = 0; index < text.size(); index += 2) {
        joined += (index ? ":" : "") + text.substr(index, 2);
    }
    return joined;
}

}  // namespace

Data WQ5NordicTransport::commandLine(std::string_view text) {
    Data line = Data::fromString(text);
    line.append(lineEnd);
    return line;
}

void WQ5NordicTransport::sendWithResponse(const Data& command, TextCompletion complete) {
    sendWQ5Line(*this, lateAnswer_, command, std::move(complete));
}

void WQ5NordicTransport::setup(Completion complete) {
    // The callbacks hold a weak pointer, so a pending answer does not keep the transport alive.
    // shared_from_this needs the transport to be owned by a shared_ptr already.
    std::weak_ptr<WQ5NordicTransport> weakSelf = std::static_pointer_cast<WQ5NordicTransport>(shared_from_this());
    sendWithResponse(commandLine(readNameCommand), [weakSelf, complete](platform::Result<std::string> name) {
        if (name) {
            log("[tovo] [WQ5N] name: " + convertedHexTo(*name, ScanDataFormat::ascii));
        } else {
            log("[tovo] [WQ5N] name error: " + name.error().localizedDescription());
        }
        // A failed name query does not stop set-up; only a transport that is gone does, and then
        // complete is not called.
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        self->sendWithResponse(commandLine(readAddressCommand),
                               [weakSelf, complete](platform::Result<std::string> address) {
                                   auto self = weakSelf.lock();
                                   if (address) {
                                       // The address is stored only while both the transport and
                                       // its delegate exist, but it is logged in either case.
                                       if (auto device = self ? self->delegate() : nullptr) {
                                           device->bluetoothAddress = pairs(*address);
                                       }
                                       log("[tovo] [WQ5N] bt a: " + *address);
                                   } else {
                                       log("[tovo] [WQ5N] bt a error: " + address.error().localizedDescription());
                                   }
                                   if (!self) {
                                       return;
                                   }
                                   if (complete) {
                                       // Reports success even when a query failed, since both
                                       // errors are only logged.
                                       complete({});
                                   }
                               });
    });
}

void WQ5NordicTransport::readPairingMode(BoolCompletion complete) {
    sendWithResponse(commandLine(readPairingCommand), [complete](platform::Result<std::string> answer) {
        if (!answer) {
            log("[tovo] [WQ5N] get pairing error: " + answer.error().localizedDescription());
            complete(std::unexpected(answer.error()));
            return;
        }
        log("[tovo] [WQ5N] get pairing: " + *answer);
        // The comparison is textual: "00" means off and any other payload, such as "02", means on.
        complete(*answer != "00");
    });
}

void WQ5NordicTransport::writePairingMode(bool enabled, Completion complete) {
    sendWithResponse(commandLine(enabled ? pairingOnCommand : pairingOffCommand),
                     [complete](platform::Result<std::string> answer) {
                         if (!answer) {
                             log("[tovo] [WQ5N] set pairing error: " + answer.error().localizedDescription());
                             complete(std::unexpected(answer.error()));
                             return;
                         }
                         log("[tovo] [WQ5N] set pairing: " + *answer);
                         // Any good answer counts as success; its payload is logged but not
                         // compared with the mode asked for.
                         complete({});
                     });
}

}  // namespace tovo

#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TextEncoding.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/Utf8.hpp"

#include <vector>

namespace tovo {

namespace cipher_lab1800_transport_detail {
namespace {

using platform::Data;

const std::string identityCommand = "#@sys_info?\r";

// Every piece between carriage returns, empty ones included.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\r', start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The text after its first `count` characters; empty when it has no more.
std::string droppingFirst(const std::string& text, size_t count) {
    const auto characters = utf8::characters(text);
    std::string rest;
    for (size_t index = count; index < characters.size(); ++index) {
        rest += characters[index];
    }
    return rest;
}

}  // namespace
}  // namespace cipher_lab1800_transport_detail

using platform::Data;
using platform::Result;

const platform::BleUuid& CipherLab1800Transport::cipherServiceUUID() {
    return BleRecognition::cipherLabService();
}

const platform::BleUuid& CipherLab1800Transport::cipherCharacteristicUUID() {
    static const auto uuid = *platform::BleUuid::fromString("cc330a40-fb09-11e1-a84d-0002a5d5c51b");
    return uuid;
}

std::optional<std::string> CipherLab1800Transport::decode(const Data& bytes) {
    return TextEncoding(TextEncoding::big5).decode(bytes);
}

bool CipherLab1800Transport::isCompleteIdentity(const Data& bytes) {
    const auto text = decode(bytes);
    return text && text->find("OK,\r") != std::string::npos &&
           cipher_lab1800_transport_detail::linesOf(*text).size() > 5;
}

void CipherLab1800Transport::cipherSend(const CipherLab1800Command& command, Completion complete) {
    setReadWriteTimeout(commandTimeout);
    const auto endsWithCr = [](const Data& bytes) { return !bytes.empty() && bytes[bytes.size() - 1] == 0x0D; };
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    send(Data::fromString(command.description()), endsWithCr,
         [weakSelf, complete = std::move(complete)](Result<Data> result) {
             if (!result) {
                 log("[tovo] error: " + result.error().description());
             } else if (const auto text = decode(*result)) {
                 log("[tovo] resultStr = " + logQuoteText(*text));
             } else {
                 log("[tovo] failed to decode");
             }
             if (auto self = weakSelf.lock()) {
                 self->setReadWriteTimeout(defaultTimeout);
             }
             if (complete) {
                 complete({});
             }
         });
}

void CipherLab1800Transport::setup(Completion complete) {
    namespace detail = cipher_lab1800_transport_detail;
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    send(Data::fromString(detail::identityCommand), isCompleteIdentity,
         [weakSelf, complete = std::move(complete)](Result<Data> result) {
             const auto finish = [&](Result<void> outcome) {
                 if (complete) {
                     complete(std::move(outcome));
                 }
             };
             if (!result) {
                 finish(std::unexpected(result.error()));
                 return;
             }
             const auto text = decode(*result);
             if (!text) {
                 finish(std::unexpected(
                     TovoError::transportError("'" + detail::identityCommand +
                                               "' response don't can be converted with Big5 Encoding")
                         .error()));
                 return;
             }
             const auto parts = detail::linesOf(*text);
             if (parts.size() < 6) {
                 finish(std::unexpected(
                     TovoError::transportError("'" + detail::identityCommand + "' invalid response format").error()));
                 return;
             }
             auto self = weakSelf.lock();
             auto device = self ? self->delegate() : nullptr;
             if (device) {
                 device->setName(detail::droppingFirst(parts[1], 7));
                 device->serialNumber = detail::droppingFirst(parts[2], 5);
                 device->firmwareVersion = detail::droppingFirst(parts[3], 9);
                 device->bluetoothAddress = detail::droppingFirst(parts[5], 10);
             }
             finish({});
         });
}

}  // namespace tovo

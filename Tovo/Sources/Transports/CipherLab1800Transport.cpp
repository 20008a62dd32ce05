#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Tovo/Sources/Internal/CipherLab/CipherLabAnswerRule.hpp"
#include "Tovo/Sources/Internal/CipherLab/CipherLabLines.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

namespace cipher_lab1800_transport_detail {
namespace {

using platform::Data;

const std::string identityCommand = "#@sys_info?\r";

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

bool CipherLab1800Transport::isCompleteIdentity(const Data& bytes) {
    const auto text = CipherLabLines::decode(bytes);
    return text && text->find("OK,\r") != std::string::npos &&
           CipherLabLines::parts(*text).size() > 5;
}

void CipherLab1800Transport::cipherSend(const CipherLab1800Command& command, Completion complete) {
    setReadWriteTimeout(commandTimeout);
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    auto request = makeRequest(Data::fromString(command.description()), 1, std::nullopt);
    request->answerRule = std::make_shared<CipherLabAnswerRule>();
    request->complete = [weakSelf, complete = std::move(complete)](Result<Data> result) {
        if (!result) {
            log("[tovo] error: " + result.error().description());
        } else if (const auto text = CipherLabLines::decode(*result)) {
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
    };
    send(request);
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
             const auto text = CipherLabLines::decode(*result);
             if (!text) {
                 finish(std::unexpected(
                     TovoError::transportError("'" + detail::identityCommand +
                                               "' response don't can be converted with Big5 Encoding")
                         .error()));
                 return;
             }
             const auto parts = CipherLabLines::parts(*text);
             if (parts.size() < 6) {
                 finish(std::unexpected(
                     TovoError::transportError("'" + detail::identityCommand + "' invalid response format").error()));
                 return;
             }
             auto self = weakSelf.lock();
             auto device = self ? self->delegate() : nullptr;
             if (device) {
                 device->setName(CipherLabLines::droppingFirst(parts[1], 7));
                 device->serialNumber = CipherLabLines::droppingFirst(parts[2], 5);
                 device->firmwareVersion = CipherLabLines::droppingFirst(parts[3], 9);
                 device->bluetoothAddress = CipherLabLines::droppingFirst(parts[5], 10);
             }
             finish({});
         });
}

}  // namespace tovo

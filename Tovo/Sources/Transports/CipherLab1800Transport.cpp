#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Tovo/Sources/Internal/CipherLab/CipherLabLines.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <cstring>
#include <mutex>
#include <utility>

namespace tovo {

namespace cipher_lab1800_transport_detail {
namespace {

using platform::Data;

const std::string identityCommand = "#@sys_info?\r";

std::string wentOnLine(size_t count) {
    return "[tovo] dropped " + std::to_string(count) + " received bytes that went on the unended reply";
}

// What arrives while a command waits. In scan mode 7 the reader goes on
// sending tag lines before and behind its reply, in any cut of the
// notifications. Only the reply line answers the command: every other byte
// goes on to the receive buffer as it comes, so the tag lines keep their
// place and a tag line cut across the command's start is joined again. Only
// the start of a line that may still be the reply waits here.
class ReplyWatch {
public:
    explicit ReplyWatch(std::weak_ptr<Transport> link) : link_(std::move(link)) {}

    // Takes one delivery; true once the reply has come.
    bool take(const Data& delivered) {
        Data onward;
        bool replied = false;
        {
            std::lock_guard lock(mutex_);
            const size_t size = delivered.size();
            size_t at = 0;
            while (at < size && !reply_) {
                if (inTagLine_) {
                    const void* end = std::memchr(delivered.data() + at, 0x0D, size - at);
                    const size_t stop =
                        end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - delivered.data()) + 1 : size;
                    onward.append(delivered.data() + at, stop - at);
                    inTagLine_ = end == nullptr;
                    at = stop;
                    continue;
                }
                const uint8_t byte = delivered[at++];
                if (byte == 0x0D) {
                    if (CipherLabLines::isReply(start_)) {
                        start_.append(byte);
                        reply_ = std::exchange(start_, Data());
                    } else {
                        onward.append(std::exchange(start_, Data()));
                        onward.append(byte);
                    }
                    continue;
                }
                start_.append(byte);
                if (!CipherLabLines::mayBeReply(start_)) {
                    onward.append(std::exchange(start_, Data()));
                    inTagLine_ = true;
                }
            }
            onward.append(delivered.data() + at, size - at);
            replied = reply_.has_value();
        }
        if (auto link = link_.lock(); link && !onward.empty()) {
            link->didReceive(onward);
        }
        return replied;
    }

    std::optional<Data> reply() const {
        std::lock_guard lock(mutex_);
        return reply_;
    }
    // The start of a reply that did not end in time. The link keeps it, so
    // that the bytes that end it, when they come, are never taken for a tag.
    Data unendedReply() const {
        std::lock_guard lock(mutex_);
        return reply_ ? Data() : start_;
    }

private:
    const std::weak_ptr<Transport> link_;
    mutable std::mutex mutex_;
    // Inside a line that is no reply: its bytes go on as they come.
    bool inTagLine_ = false;
    // The bytes of the line so far while it may still be the reply.
    Data start_;
    std::optional<Data> reply_;
};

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
    namespace detail = cipher_lab1800_transport_detail;
    setReadWriteTimeout(commandTimeout);
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    auto watch = std::make_shared<detail::ReplyWatch>(weakSelf);
    auto request = makeRequest(Data::fromString(command.description()), 1, std::nullopt);
    request->checksEachDelivery = true;
    request->check = [watch](const Data& delivered) { return watch->take(delivered); };
    request->complete = [weakSelf, watch, complete = std::move(complete)](Result<Data> result) {
        if (!result) {
            log("[tovo] error: " + result.error().description());
            if (const auto unended = watch->unendedReply(); !unended.empty()) {
                log("[tovo] dropped the unended reply: " + logQuote(unended));
                if (auto self = std::static_pointer_cast<CipherLab1800Transport>(weakSelf.lock())) {
                    size_t wentOn = 0;
                    {
                        std::lock_guard lock(self->replyRestMutex_);
                        self->replyRest_ = unended;
                        wentOn = std::exchange(self->replyRestTaken_, 0);
                    }
                    if (wentOn > 0) {
                        log(cipher_lab1800_transport_detail::wentOnLine(wentOn));
                    }
                }
            }
        } else if (const auto text = CipherLabLines::decode(watch->reply().value_or(Data()))) {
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

void CipherLab1800Transport::takeArrival(const Data& value, const std::shared_ptr<SendDataRequest>& head) {
    size_t at = 0;
    // The bytes taken after the unended reply, told once they are dropped:
    // with the reply's end, or as they turn out to end none.
    size_t lateAnswer = 0;
    size_t wentOn = 0;
    {
        std::lock_guard lock(replyRestMutex_);
        // The rest is shorter than the reply, so only its few next bytes are
        // looked at here; from the first that cannot end it, every byte goes
        // on as it came, the rest itself staying dropped.
        while (!replyRest_.empty() && at < value.size()) {
            const uint8_t byte = value[at];
            if (byte == 0x0D && CipherLabLines::isReply(replyRest_)) {
                ++at;
                replyRest_ = Data();
                lateAnswer = std::exchange(replyRestTaken_, 0) + 1;
                break;
            }
            replyRest_.append(byte);
            if (byte == 0x0D || !CipherLabLines::mayBeReply(replyRest_)) {
                replyRest_ = Data();
                wentOn = std::exchange(replyRestTaken_, 0);
                break;
            }
            ++at;
            ++replyRestTaken_;
        }
    }
    if (lateAnswer > 0) {
        log("[tovo] late answer dropped: " + std::to_string(lateAnswer) + " bytes");
    }
    if (wentOn > 0) {
        log(cipher_lab1800_transport_detail::wentOnLine(wentOn));
    }
    if (at == 0) {
        BLETransport::takeArrival(value, head);
    } else if (at < value.size()) {
        BLETransport::takeArrival(value.subdata(static_cast<int64_t>(at), static_cast<int64_t>(value.size() - at)),
                                  head);
    }
}

void CipherLab1800Transport::setup(Completion complete) {
    namespace detail = cipher_lab1800_transport_detail;
    size_t wentOn = 0;
    {
        // A reply from before the set-up is no longer awaited.
        std::lock_guard lock(replyRestMutex_);
        replyRest_ = Data();
        wentOn = std::exchange(replyRestTaken_, 0);
    }
    if (wentOn > 0) {
        log(detail::wentOnLine(wentOn));
    }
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

#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

namespace karvo_kqv_exchange_detail {
namespace {

// The reader's answer to the abort byte: a resultCode pair with success.
const platform::Data& abortAnswer() {
    static const platform::Data pattern{0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00};
    return pattern;
}

// What one exchange found in its response bytes so far.
struct Slot {
    // Bytes of the response buffer already handed on as other messages.
    size_t consumed = 0;
    std::shared_ptr<WexMessage> message;
    platform::Data rest;
};

}  // namespace
}  // namespace karvo_kqv_exchange_detail

void KarvoKQVDevice::send(const std::shared_ptr<WexMessage>& wex, WexCompletion complete) {
    if (!wex || wex->messageType != WexMessage::MessageType::command) {
        complete(std::unexpected(TovoError::deviceInvalidCommand().error()));
        return;
    }
    const auto link = transport();
    if (!link) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    logLazily([&] { return "[tovo] [wex] send: " + wex->debugDescription(); });
    auto slot = std::make_shared<karvo_kqv_exchange_detail::Slot>();
    std::weak_ptr<Device> weakSelf = weak_from_this();
    std::weak_ptr<Transport> weakLink = link;
    // The response buffer is walked message by message: whatever comes
    // ahead of the awaited response (tag reports, answers to someone else)
    // goes on to the receive path, and the response behind it still counts.
    auto check = [weakSelf, weakLink, wex, slot](const platform::Data& response) {
        if (!weakSelf.lock()) {
            return true;
        }
        while (slot->consumed < response.size()) {
            const auto unread = response.subdata(static_cast<int64_t>(slot->consumed),
                                                 static_cast<int64_t>(response.size() - slot->consumed));
            auto parsed = WexMessage::parse(unread);
            if (parsed.message && parsed.message->messageType == WexMessage::MessageType::response &&
                parsed.message->answers(*wex)) {
                log("[tovo] ! response recieved");
                slot->message = std::move(parsed.message);
                slot->rest = std::move(parsed.data);
                return true;
            }
            size_t length = 0;
            platform::Data passOn;
            if (parsed.message) {
                length = unread.size() - parsed.data.size();
                // The receive path reads bare pairs: a notification goes on
                // without its four header bytes.
                const size_t skip = parsed.message->messageType == WexMessage::MessageType::notification ? 4 : 0;
                passOn = unread.subdata(static_cast<int64_t>(skip), static_cast<int64_t>(length - skip));
            } else if (parsed.data.empty()) {
                slot->consumed = response.size();
                return false;
            } else if (auto bare = WexMessage::startsWithHeader(unread) ? WexMessage::ParsedAvps{} : WexMessage::parseAVPs(unread);
                       !bare.avps.empty()) {
                length = unread.size() - bare.data.size();
                passOn = unread.subdata(0, static_cast<int64_t>(length));
            } else {
                return false;
            }
            if (auto link = weakLink.lock()) {
                link->didReceive(passOn);
            }
            slot->consumed += length;
        }
        return false;
    };
    link->send(wex->bytes(), std::move(check),
               [weakLink, slot, complete = std::move(complete)](platform::Result<platform::Data> result) {
                   if (!result) {
                       complete(std::unexpected(result.error()));
                       return;
                   }
                   if (!slot->message) {
                       complete(std::unexpected(TovoError::deviceCommandFailed("parsed result not set").error()));
                       return;
                   }
                   if (auto link = weakLink.lock(); link && !slot->rest.empty()) {
                       link->didReceive(slot->rest);
                   }
                   complete(slot->message);
               });
}

void KarvoKQVDevice::sendForResponse(const std::shared_ptr<WexMessage>& command, WexCompletion complete) {
    std::weak_ptr<Device> weakSelf = weak_from_this();
    send(command, [weakSelf, complete](platform::Result<std::shared_ptr<WexMessage>> result) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
            return;
        }
        log("[tovo] result: " + (result ? "success(" + (*result)->debugDescription() + ")"
                                         : "failure(" + result.error().description() + ")"));
        if (!result) {
            complete(std::move(result));
        } else if (const auto& avps = (*result)->avps;
                   avps.size() > 1 && avps.back()->result() && *avps.back()->result() != AVPPacket::AVPResult::success) {
            self->emptyReceivedData();
            const auto code = avps.front()->cmdCode();
            complete(std::unexpected(TovoError::deviceCommandFailed(
                                         "Scanner reports error " + std::string(AVPPacket::name(*avps.back()->result())) +
                                         " on command " + std::string(code ? AVPPacket::name(*code) : "unknown"))
                                         .error()));
        } else {
            log("[tovo] command sent successfully");
            complete(std::move(result));
        }
        self->emptyReceivedData();
    });
}

void KarvoKQVDevice::sendAbortCommand(Completion complete) {
    log("[tovo] [wex] send: abort");
    const auto link = transport();
    if (!link) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    link->send(
        WexMessage::abort()->bytes(),
        [](const platform::Data& response) { return response.contains(karvo_kqv_exchange_detail::abortAnswer()); },
        [weakSelf, complete = std::move(complete)](platform::Result<platform::Data>) {
            auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
            if (!self) {
                if (complete) {
                    complete(std::unexpected(TovoError::deviceNotConnected().error()));
                }
                return;
            }
            self->setConstantModeEnabled(false);
            self->emptyReceivedData();
            if (complete) {
                complete({});
            }
        });
}

}  // namespace tovo

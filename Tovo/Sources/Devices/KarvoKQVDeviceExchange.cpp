#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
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
    // Bytes of the response buffer already handed on: other messages ahead
    // of the answer, and once it came, everything behind it.
    size_t consumed = 0;
    std::shared_ptr<WexMessage> message;
};

// How far an abort has walked its response bytes. Every tag report ends
// with the very pair that answers the abort, so the answer is a result pair
// that ends no report: one that comes first in its run of pairs.
struct AbortWalk {
    size_t walked = 0;
    bool inReport = false;
    bool answered = false;
};

uint16_t wordAt(const platform::Data& data, size_t at) {
    return static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
}

// Hands bytes of a request's response on to the receive path, in the order
// they came: bytes that come after the request has ended go there straight.
void handOn(const std::weak_ptr<Transport>& weakLink, const platform::Data& response, size_t from, size_t to) {
    if (to <= from) {
        return;
    }
    if (auto link = weakLink.lock()) {
        link->didReceive(response.subdata(static_cast<int64_t>(from), static_cast<int64_t>(to - from)));
    }
}

// Walks on from where the last arrival left off; hands the bytes walked
// past (tag reports, messages for others) and those behind the answer on to
// the receive path, and answers whether the abort's own answer came.
bool walkAbortResponse(AbortWalk& walk, const platform::Data& response, const std::weak_ptr<Transport>& weakLink) {
    if (walk.answered) {
        handOn(weakLink, response, walk.walked, response.size());
        walk.walked = response.size();
        return true;
    }
    const size_t from = walk.walked;
    const auto tail = [&response](size_t at) {
        return response.subdata(static_cast<int64_t>(at), static_cast<int64_t>(response.size() - at));
    };
    const auto& answer = abortAnswer();
    for (;;) {
        const size_t at = walk.walked;
        const size_t left = response.size() - at;
        if (left >= answer.size() && !walk.inReport &&
            std::equal(answer.begin(), answer.end(), response.begin() + static_cast<ptrdiff_t>(at))) {
            handOn(weakLink, response, from, at);
            handOn(weakLink, response, at + answer.size(), response.size());
            walk.walked = response.size();
            walk.answered = true;
            return true;
        }
        if (left < 8) {
            break;
        }
        const bool zeros = response[at] == 0x00 && response[at + 1] == 0x00;
        const uint16_t length = wordAt(response, at + 2);
        const uint16_t type = wordAt(response, at + 4);
        if (zeros && length >= 8 && AVPPacket::attributeType(type)) {
            if (left < length) {
                break;
            }
            walk.walked += length;
            walk.inReport = type != static_cast<uint16_t>(AVPPacket::AttributeType::resultCode);
            continue;
        }
        // A notification's header opens a report.
        if (zeros && length == 8) {
            walk.walked += 4;
            walk.inReport = true;
            continue;
        }
        const auto unread = tail(at);
        if (WexMessage::startsWithHeader(unread)) {
            auto parsed = WexMessage::parse(unread);
            if (!parsed.message && !parsed.data.empty()) {
                break;
            }
            walk.walked += left - parsed.data.size();
            walk.inReport = false;
            continue;
        }
        const size_t stray = WexMessage::bytesBeforeNextStart(unread);
        if (stray == 0) {
            break;
        }
        walk.walked += stray;
        walk.inReport = false;
    }
    handOn(weakLink, response, from, walk.walked);
    return false;
}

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
    // What comes behind the response goes on as it comes, ahead of anything
    // that arrives once the request has ended.
    auto check = [weakSelf, weakLink, wex, slot](const platform::Data& response) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return true;
        }
        if (slot->message) {
            karvo_kqv_exchange_detail::handOn(weakLink, response, slot->consumed, response.size());
            slot->consumed = response.size();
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
                self->awaitCompletion(slot);
                karvo_kqv_exchange_detail::handOn(weakLink, response, response.size() - parsed.data.size(),
                                                  response.size());
                slot->consumed = response.size();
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
               [weakSelf, slot, complete = std::move(complete)](platform::Result<platform::Data> result) {
                   if (!result) {
                       complete(std::unexpected(result.error()));
                   } else if (!slot->message) {
                       complete(std::unexpected(TovoError::deviceCommandFailed("parsed result not set").error()));
                   } else {
                       complete(slot->message);
                   }
                   if (auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock())) {
                       self->completed(slot.get());
                   }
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
            const auto code = avps.front()->cmdCode();
            complete(std::unexpected(TovoError::deviceCommandFailed(
                                         "Scanner reports error " + std::string(AVPPacket::name(*avps.back()->result())) +
                                         " on command " + std::string(code ? AVPPacket::name(*code) : "unknown"))
                                         .error()));
        } else {
            log("[tovo] command sent successfully");
            complete(std::move(result));
        }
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
    std::weak_ptr<Transport> weakLink = link;
    // Reports the reader sends until it stops go on to the receive path, as
    // do the bytes behind the answer.
    auto walk = std::make_shared<karvo_kqv_exchange_detail::AbortWalk>();
    link->send(
        WexMessage::abort()->bytes(),
        [walk, weakSelf, weakLink](const platform::Data& response) {
            const bool answered = karvo_kqv_exchange_detail::walkAbortResponse(*walk, response, weakLink);
            if (auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock()); self && answered) {
                self->awaitCompletion(walk);
            }
            return answered;
        },
        [weakSelf, walk, complete = std::move(complete)](platform::Result<platform::Data>) {
            auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
            if (!self) {
                if (complete) {
                    complete(std::unexpected(TovoError::deviceNotConnected().error()));
                }
                return;
            }
            self->setConstantModeEnabled(false);
            if (complete) {
                complete({});
            }
            self->completed(walk.get());
        });
}

}  // namespace tovo
